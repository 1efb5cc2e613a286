// The batch engine over the generated recogniser: sizing of the slot pool,
// transcription of designed audio, load and decode errors, and the slot
// pool under concurrent calls.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "nemotron/test_models.h"
#include "tavik/providers_local/nemotron_batch_engine.h"
#include "tavik/testing/pinned_cpus.h"

namespace tavik::providers_local {
namespace {

using providers_local::testing::nemotron_variant;
using providers_local::testing::tone_between;

constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

TEST(NemotronBatchSizing, SlotsFollowProcessorsAndAvailableMemory) {
  struct Case {
    std::optional<unsigned> processors;
    std::optional<std::uint64_t> available;
    NemotronBatchSizing sizing;
  };
  const Case cases[] = {
      {16, 16 * GIB, {4, 2}},
      {8, 3 * GIB, {1, 4}},
      {32, 64 * GIB, {4, 4}},
      {4, 16 * GIB, {1, 2}},
      {std::nullopt, 16 * GIB, {1, 1}},
      {16, std::nullopt, {1, 4}},
      {16, 2 * GIB + 1600 * MIB, {2, 4}},  // one slot per 800 MiB above 2 GiB
      {16, 2 * GIB + 1599 * MIB, {1, 4}},
      {1, 0, {1, 1}},
      {1, 64 * GIB, {1, 1}},
      {16, 10 * GIB, {4, 2}},
      {16, 1 * GIB, {1, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nemotron_batch_sizing(c.processors, c.available), c.sizing)
        << c.processors.value_or(0) << " processors, " << c.available.value_or(0) / MIB << " MiB";
  }
}

// Loud from 20 ms to 1100 ms, then again from 4030 ms to 4450 ms.
std::vector<float> designed_track() {
  std::vector<float> audio = tone_between(5000, 20, 1100);
  const std::vector<float> later = tone_between(5000, 4030, 4450);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] += later[i];
  return audio;
}

// The finalize's plan counts the processors this process may use: confined
// to one, it runs one instance on one thread, whatever the machine has.
TEST(NemotronBatchSizing, ThisMachinesPlanCountsOnlyTheProcessorsTheProcessMayUse) {
  const tavik::testing::PinnedCpus one(1);
  ASSERT_TRUE(one.pinned());
  EXPECT_EQ(nemotron_batch_sizing_for_this_machine(), (NemotronBatchSizing{1, 1}));
}

TEST(NemotronBatchEngine, TranscribesTheDesignedTrack) {
  const NemotronBatchEngine engine(nemotron_variant("good"), "Nemotron Speech Streaming 0.6B (int8)", {1, 1});
  EXPECT_EQ(engine.name(), "nemotron");
  EXPECT_EQ(engine.model(), "Nemotron Speech Streaming 0.6B (int8)");
  EXPECT_EQ(engine.parallelism(), 1u);

  EXPECT_TRUE(engine.transcribe({}, std::nullopt)->empty());
  EXPECT_EQ(engine.loaded_slots(), 0u) << "an empty track loads nothing";

  const auto segments = engine.transcribe(designed_track(), "de");
  ASSERT_TRUE(segments) << segments.error().to_string();
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ((*segments)[0].text, "hello world quick the brown fox");
  EXPECT_EQ((*segments)[0].start_ms, 0u);
  EXPECT_EQ((*segments)[0].end_ms, 1120u);
  // Window 7 (from 3920 ms) is an odd window: its frames 1 to 6 are loud,
  // frame 1 is <unk> and frame 3 blank.
  EXPECT_EQ((*segments)[1].text, "the brown fox");
  EXPECT_EQ((*segments)[1].start_ms, 4080u);
  EXPECT_EQ((*segments)[1].end_ms, 4480u);
  EXPECT_EQ(engine.loaded_slots(), 1u);

  // The slot keeps its model; a second track decodes the same.
  EXPECT_EQ(engine.transcribe(designed_track(), std::nullopt), segments);
}

TEST(NemotronBatchEngine, ErrorsCarryTheirPrefixAndLeaveNoHalfLoadedSlot) {
  const NemotronBatchEngine broken(nemotron_variant("tokens-1024"), "n", {1, 1});
  const std::vector<float> audio = tone_between(1200, 0, 1000);
  for (int call = 0; call < 2; ++call) {
    const auto result = broken.transcribe(audio, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "nemotron load: model files mismatch: tokens.txt has 1024 rows (blank row None), expected 1025 ending in "
              "<blk>");
    EXPECT_EQ(broken.loaded_slots(), 0u);
  }

  const NemotronBatchEngine wide(nemotron_variant("joiner-1026"), "n", {1, 1});
  const auto result = wide.transcribe(audio, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "nemotron decode: model files mismatch: joiner logits width 1026, expected 1025");
  EXPECT_EQ(wide.loaded_slots(), 1u) << "a decode failure keeps the loaded model";
}

void transcribe_together(const NemotronBatchEngine& engine, std::size_t calls, std::vector<TranscribeResult>& results) {
  const std::vector<float> audio = designed_track();
  results.assign(calls, TranscribeResult{});
  std::latch start(static_cast<std::ptrdiff_t>(calls));
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = engine.transcribe(audio, std::nullopt);
    });
  }
}

TEST(NemotronBatchEngine, ConcurrentCallsShareSlotZeroWhileMemoryIsShort) {
  std::atomic<int> probes = 0;
  const NemotronBatchEngine engine(nemotron_variant("good"), "n", {2, 1}, [&probes] {
    ++probes;
    return std::optional<std::uint64_t>(2848 * MIB - 1);
  });
  EXPECT_EQ(engine.parallelism(), 2u);
  std::vector<TranscribeResult> results;
  transcribe_together(engine, 4, results);
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].text, "hello world quick the brown fox");
  }
  EXPECT_EQ(engine.loaded_slots(), 1u) << "slot 1 was passed over " << probes.load() << " times";
}

TEST(NemotronBatchEngine, ConcurrentCallsLoadFurtherSlotsWhenMemoryAllows) {
  const NemotronBatchEngine engine(nemotron_variant("good"), "n", {2, 1},
                                   [] { return std::optional<std::uint64_t>(2848 * MIB); });
  std::vector<TranscribeResult> results;
  // Calls that find slot 0 busy take slot 1; once loaded it stays loaded.
  for (int round = 0; round < 5 && engine.loaded_slots() < 2; ++round) transcribe_together(engine, 4, results);
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->size(), 2u);
  }
  EXPECT_EQ(engine.loaded_slots(), 2u);
}

}  // namespace
}  // namespace tavik::providers_local
