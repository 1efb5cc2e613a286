// Splitting a two-hour sealed two-track session (24 chunks of five minutes,
// microphone and system audio at 16 kHz, about 460 MB sealed) in the middle
// of its thirteenth chunk, beside copying all of the session's files as
// they are, measured in the same run. The split reads and seals again the
// half after the cut and rewrites the cut chunk; the copy moves every byte
// once. Goal: the split takes at most twice as long as the copy.
//
//   SplitBesideCopy   manual time = the split; counters copy_s, split_s and
//                     split_to_copy (the goal: at most 2)
//
// The session is written under /dev/shm when it exists, so that the disk
// of a shared machine does not decide the figures.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tavik/editing/session_cuts.h"
#include "tavik/editing/testing/edit_fixture.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "bench_stats.h"

namespace {
using tavik::bench::seconds_since;

using namespace tavik;
namespace fs = std::filesystem;

constexpr std::size_t CHUNKS = 24;
constexpr std::size_t CHUNK_SAMPLES = 5 * 60 * 16000;
constexpr std::uint64_t CUT_MS = 12 * 5 * 60 * 1000 + 150'000;

// Audio that does not compress: a linear congruential sequence per track.
std::vector<std::int16_t> noise(std::size_t count, std::uint32_t seed) {
  std::vector<std::int16_t> samples(count);
  std::uint32_t state = seed;
  for (auto& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<std::int16_t>(state >> 16);
  }
  return samples;
}

struct LongSession {
  LongSession() {
    if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    profile = std::make_unique<sealfile::testing::SealedProfile>();
    host.profile_dir = profile->path();
    editing::testing::EditFixture fixture;
    fixture.session_id = "original";
    fixture.storage = editing::testing::Storage::Sealed;
    fixture.chunk_count = CHUNKS;
    fixture.make_chunk = [](std::size_t index) {
      editing::testing::FixtureChunk chunk;
      chunk.mic = noise(CHUNK_SAMPLES, static_cast<std::uint32_t>(2 * index + 1));
      chunk.system = noise(CHUNK_SAMPLES, static_cast<std::uint32_t>(2 * index + 2));
      for (int word = 0; word < 50; ++word) chunk.words.push_back("word" + std::to_string(word));
      return chunk;
    };
    std::fprintf(stderr, "writing a two-hour sealed session in %s ...\n", profile->path().c_str());
    editing::testing::write_edit_session(profile->sessions(), fixture);
  }

  // The session to cut: the original's files under a second name each
  // (hard links), so setting it up copies nothing; a cut replaces files by
  // renames and never writes into one.
  void fresh_copy_to_cut() const {
    clear_except_original();
    fs::create_directories(profile->sessions() / "s1");
    for (const auto& entry : fs::recursive_directory_iterator(original())) {
      const fs::path target = profile->sessions() / "s1" / entry.path().lexically_relative(original());
      if (entry.is_directory()) {
        fs::create_directories(target);
      } else {
        fs::create_hard_link(entry.path(), target);
      }
    }
  }

  void clear_except_original() const {
    for (const auto& entry : fs::directory_iterator(profile->sessions())) {
      if (entry.path() == original()) continue;
      fs::remove_all(entry.path());
      sealfile::forget_cached_session_key(entry.path());
    }
  }

  fs::path original() const { return profile->sessions() / "original"; }

  std::unique_ptr<sealfile::testing::SealedProfile> profile;
  editing::EditingHost host;
};

void SplitBesideCopy(benchmark::State& state) {
  static LongSession session;
  const fs::path copy = session.profile->path() / "copy";
  double copy_total = 0;
  double split_total = 0;
  for (auto _ : state) {
    fs::remove_all(copy);
    const auto copy_start = std::chrono::steady_clock::now();
    fs::copy(session.original(), copy, fs::copy_options::recursive);
    copy_total += seconds_since(copy_start);
    fs::remove_all(copy);

    session.fresh_copy_to_cut();
    const auto split_start = std::chrono::steady_clock::now();
    auto split = editing::split_session_at(session.host, "s1", CUT_MS);
    const double split_seconds = seconds_since(split_start);
    if (!split) {
      state.SkipWithError(split.error().text().c_str());
      break;
    }
    split_total += split_seconds;
    state.SetIterationTime(split_seconds);
  }
  const auto rounds = static_cast<double>(state.iterations());
  if (rounds > 0 && copy_total > 0) {
    state.counters["copy_s"] = copy_total / rounds;
    state.counters["split_s"] = split_total / rounds;
    state.counters["split_to_copy"] = split_total / copy_total;
  }
  session.clear_except_original();
}

BENCHMARK(SplitBesideCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
