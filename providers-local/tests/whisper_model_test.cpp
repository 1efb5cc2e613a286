// The Whisper engine on a real whisper.cpp model file: the model our
// generator writes (real vocabulary and special tokens, random weights)
// loads, decodes spoken audio into timed segments with words, and frees;
// damaged files are refused with an error instead of reaching whisper.cpp.

#include "tavik/providers_local/whisper_model.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "generated_model.h"
#include "tavik/base/processors.h"
#include "live_channels.h"
#include "tavik/providers_local/live_whisper_engine.h"
#include "tavik/providers_local/model_files.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/busy_processor.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_local {
namespace {

using providers_local_testing::spoken;
using testing::generated_model;

// The words of a segment agree with its text and lie inside it.
void expect_consistent(const transcript::Segment& segment) {
  EXPECT_LE(segment.start_ms, segment.end_ms);
  if (segment.words.empty()) return;
  std::string joined;
  for (const auto& word : segment.words) {
    if (!joined.empty()) joined += ' ';
    joined += word.text;
    EXPECT_LE(segment.start_ms, word.start_ms) << segment.text;
    EXPECT_LE(word.start_ms, word.end_ms) << segment.text;
    EXPECT_LE(word.end_ms, segment.end_ms) << segment.text;
  }
  EXPECT_EQ(joined, segment.text);
}

// Benchmarks name their audio by its digest and compare runs on it.
TEST(SpokenFixture, TheSameTextGivesTheSameSamplesEveryTime) {
  const std::vector<float> first = spoken("The budget is mostly unchanged.", 2260);
  const std::vector<float> again = spoken("The budget is mostly unchanged.", 2260);
  ASSERT_EQ(first.size(), 2260u * 16);
  EXPECT_TRUE(first == again);
  EXPECT_NE(first, spoken("The budget is mostly unchanged.", 2260, "en+f3"));
}

TEST(WhisperModel, TranscribesSpeechIntoTimedSegmentsWithWords) {
  auto model = load_whisper_model(generated_model(), 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ((*model)->name(), "whisper_local");
  EXPECT_EQ((*model)->model(), "ggml-tiny-test");
  EXPECT_EQ((*model)->parallelism(), 1u);

  const auto audio = spoken("The budget meeting starts at nine.", 2000);
  ASSERT_EQ(audio.size(), 32000u);
  const auto segments = (*model)->transcribe(audio, std::nullopt);
  ASSERT_TRUE(segments.has_value()) << segments.error().to_string();
  ASSERT_FALSE(segments->empty());
  std::uint32_t previous_start = 0;
  bool rebuilt_character = false;
  for (const auto& segment : *segments) {
    expect_consistent(segment);
    EXPECT_FALSE(segment.words.empty()) << "token times give words";
    EXPECT_GE(segment.start_ms, previous_start);
    previous_start = segment.start_ms;
    EXPECT_FALSE(segment.confidence.has_value());
    EXPECT_FALSE(segment.speaker_id.has_value());
    if (segment.text.find("caf\u00E9") != std::string::npos) rebuilt_character = true;
  }
  EXPECT_TRUE(rebuilt_character) << "the model's é comes in two tokens";

  // A decode leaves nothing behind for the next one.
  const auto again = (*model)->transcribe(audio, "en");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *segments);
  EXPECT_TRUE((*model)->transcribe({}, std::nullopt)->empty());
}

TEST(WhisperModel, TheLiveRunGivesWordsWithTimesFromTheFirstSample) {
  auto model = load_whisper_model(generated_model(), 1, "Meeting context \u2014 Budget.", "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto entries = (*model)->run_segments(spoken("We agreed on the plan.", 2000), {});
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_FALSE(entries->empty());
  for (const auto& entry : *entries) {
    EXPECT_EQ(entry.text.find(' '), std::string::npos) << "one word per entry: " << entry.text;
    EXPECT_LE(entry.start_ms, entry.end_ms);
    EXPECT_GE(entry.start_ms, 0);
  }
}

// The encoder of a live run works on the window, not on 30 s of padding,
// and the run tells where its time went.
TEST(WhisperModel, TheLiveRunEncodesTheWindowAndReportsItsPhases) {
  auto model = load_whisper_model(generated_model(), 1, std::nullopt, "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto audio = spoken("We agreed on the plan.", 2000);
  DecodePhases phases;
  const auto entries = (*model)->run_segments(audio, {}, &phases);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_FALSE(entries->empty());
  EXPECT_EQ(phases.audio_ctx, 100 + 25) << "2 s of 20 ms positions and half a second after them";
  EXPECT_GT(phases.encoder.count(), 0) << "the encoder's start was seen";
  EXPECT_GT(phases.decoder.count(), 0) << "the decoder's first token was seen";
}

// Speech that starts seconds into the window is stamped where it starts,
// not at the window's first sample.
TEST(WhisperModel, TheLiveRunStampsWordsOnTheirVoicedAudio) {
  auto model = load_whisper_model(generated_model(), 1, std::nullopt, "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  std::vector<float> audio(16 * 3000, 0.0f);
  const auto speech = spoken("We agreed on the plan.", 2000);
  audio.insert(audio.end(), speech.begin(), speech.end());
  const auto entries = (*model)->run_segments(audio, {});
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_FALSE(entries->empty());
  // Every word starts where the speech does or later, however early the
  // model put its piece; what the generated model makes up over the
  // silence is left out.
  for (const auto& entry : *entries) EXPECT_GE(entry.start_ms, 3000) << entry.text;
}

// The threads of this process named `name` (a thread a thread starts takes
// its name, ggml's decoding threads too).
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = tavik::testing::read_file(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++count;
  }
  return count;
}

// A model configured for four threads, in a process confined to one
// processor: each decode, live or batch, runs on that processor's one
// thread, not on four that wait for each other's turn.
TEST(WhisperModel, DecodesRunOnNoMoreThreadsThanTheProcessorsTheProcessMayUse) {
  auto model = load_whisper_model(generated_model(), 4, std::nullopt, "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto audio = spoken("We agreed on the plan.", 2000);
  int live_threads = 0;
  int batch_threads = 0;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "decode-probe");
    const tavik::testing::PinnedCpus pinned(1);
    ASSERT_TRUE(pinned.pinned());
    ASSERT_TRUE((*model)->run_segments(audio, {}).has_value());
    live_threads = threads_named("decode-probe");
    ASSERT_TRUE((*model)->transcribe(audio, std::nullopt).has_value());
    batch_threads = threads_named("decode-probe");
  }).join();
  EXPECT_EQ(live_threads, 1);
  EXPECT_EQ(batch_threads, 1);
  EXPECT_EQ((*model)->threads(), 4) << "the configured count stays as set";
}

// The ids of this process's threads named `name`.
std::set<std::string> thread_ids_named(const std::string& name) {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = tavik::testing::read_file(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ids.insert(task.path().filename().string());
  }
  return ids;
}

// The decoding threads of live runs are kept from run to run (and graph to
// graph) while the model lives, as many as configured but never more than
// the processors the process may use; a batch decode's go with it.
TEST(WhisperModel, LiveDecodesKeepTheirThreadsOnAsManyProcessorsAsTheProcessMayUse) {
  struct Case {
    int configured;
    int allowed;
    std::size_t threads;  // the decoding thread among them
  };
  const Case cases[] = {
      {4, 2, 2},  // confined to two processors: one thread kept beside the caller
      {1, 2, 1},  // one configured: the caller alone
      {4, 1, 1},  // one processor: the caller alone
  };
  const auto audio = spoken("We agreed on the plan.", 2000);
  for (const Case& c : cases) {
    if (c.allowed > static_cast<int>(base::allowed_processors().value_or(1))) continue;
    auto model = load_whisper_model(generated_model(), c.configured, std::nullopt, "en");
    ASSERT_TRUE(model.has_value()) << model.error();
    std::set<std::string> first, second, after_batch;
    std::thread([&] {
      pthread_setname_np(pthread_self(), "pool-probe");
      const tavik::testing::PinnedCpus pinned(c.allowed);
      ASSERT_TRUE(pinned.pinned());
      ASSERT_TRUE((*model)->run_segments(audio, {}).has_value());
      first = thread_ids_named("pool-probe");
      ASSERT_TRUE((*model)->run_segments(audio, {}).has_value());
      second = thread_ids_named("pool-probe");
      ASSERT_TRUE((*model)->transcribe(audio, std::nullopt).has_value());
      after_batch = thread_ids_named("pool-probe");
    }).join();
    EXPECT_EQ(first.size(), c.threads) << c.configured << " configured, " << c.allowed << " allowed";
    EXPECT_EQ(second, first) << "the same threads decode the next run";
    EXPECT_EQ(after_batch, first) << "a batch decode leaves no thread behind";
  }
}

// A live run on another thread count than the kept state's (the processors
// the process may use changed between runs) decodes on a state and pool of
// its own count, which then replace the kept ones: no graph runs on a pool
// that is gone, and a replaced pool's threads go with it.
TEST(WhisperModel, ALiveRunOnAnotherThreadCountReplacesTheKeptStateAndPool) {
  if (base::allowed_processors().value_or(1) < 2) GTEST_SKIP() << "needs two processors";
  auto model = load_whisper_model(generated_model(), 2, std::nullopt, "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto audio = spoken("We agreed on the plan.", 2000);
  std::vector<std::set<std::string>> threads;
  std::vector<std::vector<TimedSegment>> runs;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "swap-probe");
    for (const int allowed : {2, 1, 2}) {
      const tavik::testing::PinnedCpus pinned(allowed);
      ASSERT_TRUE(pinned.pinned());
      auto entries = (*model)->run_segments(audio, {});
      ASSERT_TRUE(entries.has_value()) << entries.error();
      runs.push_back(std::move(*entries));
      threads.push_back(thread_ids_named("swap-probe"));
    }
  }).join();
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0].size(), 2u) << "the caller and the pool's thread";
  EXPECT_EQ(threads[1].size(), 1u) << "the two-thread pool went with its state";
  EXPECT_EQ(threads[2].size(), 2u);
  EXPECT_NE(threads[2], threads[0]) << "a new pool beside the caller";
  ASSERT_FALSE(runs[0].empty());
  ASSERT_EQ(runs[2].size(), runs[0].size());
  for (std::size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[2][i].text, runs[0][i].text) << i;
    EXPECT_EQ(runs[2][i].start_ms, runs[0][i].start_ms) << i;
  }
}

// The scheduler's count of the processor time thread `tid` of this process
// has had, in ns.
std::optional<std::int64_t> thread_runtime_ns(const std::string& tid) {
  std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
  std::int64_t ns = 0;
  if (!(schedstat >> ns)) return std::nullopt;
  return ns;
}

// Decodes `audio` on the live state again and again for `how_long`.
void decode_for(WhisperModel& model, const std::vector<float>& audio, std::chrono::milliseconds how_long) {
  const auto until = std::chrono::steady_clock::now() + how_long;
  do {
    ASSERT_TRUE(model.run_segments(audio, {}).has_value());
  } while (std::chrono::steady_clock::now() < until);
}

// Beside another program that keeps one of its two processors busy, a
// decode on two threads runs its graphs on the caller alone: the pool's
// second thread, which would wait for the busy processor and hold the
// caller up at every step, stays idle.
TEST(WhisperModel, DecodesBesideABusyProcessorRunOnTheProcessorLeftFree) {
  if (base::allowed_processors().value_or(1) < 2) GTEST_SKIP() << "needs two processors";
  if (!thread_runtime_ns(std::to_string(::gettid()))) GTEST_SKIP() << "the kernel keeps no schedstat";
  auto model = load_whisper_model(generated_model(), 2, std::nullopt, "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto audio = spoken("We agreed on the plan, and the budget stays as it is.", 6000);
  std::int64_t caller_ns = -1;
  std::int64_t pool_ns = -1;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "busy-probe");
    const tavik::testing::PinnedCpus pinned(2);
    ASSERT_TRUE(pinned.pinned());
    cpu_set_t two;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(two), &two), 0);
    int second = -1;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE && second < 0; ++cpu) {
      if (CPU_ISSET(cpu, &two) && ++seen == 2) second = cpu;
    }
    const tavik::testing::BusyProcessor neighbour(second);
    ASSERT_TRUE(neighbour.running());
    // Long enough for two readings of the processors beside the neighbour.
    decode_for(**model, audio, std::chrono::milliseconds(600));
    const std::string caller = std::to_string(::gettid());
    const std::set<std::string> threads = thread_ids_named("busy-probe");
    ASSERT_EQ(threads.size(), 2u) << "the caller and one thread kept beside it";
    const std::string pool = *threads.begin() == caller ? *threads.rbegin() : *threads.begin();
    const auto caller_before = thread_runtime_ns(caller);
    const auto pool_before = thread_runtime_ns(pool);
    decode_for(**model, audio, std::chrono::milliseconds(1000));
    const auto caller_after = thread_runtime_ns(caller);
    const auto pool_after = thread_runtime_ns(pool);
    ASSERT_TRUE(caller_before && pool_before && caller_after && pool_after);
    caller_ns = *caller_after - *caller_before;
    pool_ns = *pool_after - *pool_before;
  }).join();
  EXPECT_GT(caller_ns, 0);
  EXPECT_LT(pool_ns, caller_ns / 10) << "the pool's thread ran " << pool_ns / 1'000'000 << " ms beside the caller's "
                                     << caller_ns / 1'000'000 << " ms";
}

// Live runs share one decoding state; nothing of one run reaches the next,
// and two runs at once both decode.
TEST(WhisperModel, LiveRunsOnTheSharedStateDecodeEachWindowAfresh) {
  auto model = load_whisper_model(generated_model(), 1, std::nullopt, "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto first = spoken("We agreed on the plan.", 2000);
  const auto second = spoken("The budget stays as it is, mostly.", 3500);
  const auto once = (*model)->run_segments(first, {});
  ASSERT_TRUE(once.has_value()) << once.error();
  ASSERT_TRUE((*model)->run_segments(second, {}).has_value());
  const auto again = (*model)->run_segments(first, {});
  ASSERT_TRUE(again.has_value()) << again.error();
  ASSERT_EQ(again->size(), once->size());
  for (std::size_t i = 0; i < once->size(); ++i) {
    EXPECT_EQ((*again)[i].text, (*once)[i].text) << i;
    EXPECT_EQ((*again)[i].start_ms, (*once)[i].start_ms) << i;
    EXPECT_EQ((*again)[i].end_ms, (*once)[i].end_ms) << i;
  }

  std::expected<std::vector<TimedSegment>, std::string> together[2];
  std::thread other([&] { together[1] = (*model)->run_segments(second, {}); });
  together[0] = (*model)->run_segments(first, {});
  other.join();
  ASSERT_TRUE(together[0].has_value()) << together[0].error();
  ASSERT_TRUE(together[1].has_value()) << together[1].error();
  EXPECT_EQ(together[0]->size(), once->size());
}

// A decode asked to end does so before it gives any word.
TEST(WhisperModel, ALiveRunAskedToEndGivesNoWords) {
  auto model = load_whisper_model(generated_model(), 1, std::nullopt, "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  int asked = 0;
  const auto entries = (*model)->run_segments(spoken("We agreed on the plan.", 2000), [&asked] {
    ++asked;
    return true;
  });
  EXPECT_TRUE(!entries.has_value() || entries->empty());
  EXPECT_GE(asked, 1);
}

TEST(WhisperModel, ALiveSessionTurnsSpeechIntoFinalCaptions) {
  const LiveWhisperEngine engine("whisper (CPU)", 30'000,
                                 live_whisper_model_loader({generated_model(), 1, std::nullopt, "  "}));
  testing::FrameFeed feed(/*paced=*/true);
  testing::EventLog log;
  const auto audio = spoken("We agreed on the plan for next week.", 2000);
  for (std::size_t at = 0; at < audio.size(); at += 320) {
    std::vector<std::int16_t> frame;
    for (std::size_t i = at; i < std::min(audio.size(), at + 320); ++i) {
      frame.push_back(static_cast<std::int16_t>(audio[i] * 32767.0f));
    }
    feed.push(std::move(frame));
  }
  feed.close();
  const auto result = engine.start(16000, feed.receiver(), log.sender())->run();
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_FALSE(result->empty());
  for (const auto& segment : *result) expect_consistent(segment);
  EXPECT_EQ(log.of<LiveEvent::Final>().size(), result->size());
  EXPECT_FALSE(log.of<LiveEvent::Interim>().empty());
  EXPECT_EQ(log.of<LiveEvent::Stat>().size(), 1u) << "one decode at 1.2 s, then the last one";
  EXPECT_TRUE(log.of<LiveEvent::Error>().empty());
}

TEST(WhisperModel, AMissingFileIsNamedWithTheDownloadHint) {
  const tavik::testing::TempDir dir;
  const auto missing = dir / "ggml-base.en.bin";
  EXPECT_EQ(load_whisper_model(missing, 2, std::nullopt, std::nullopt).error(),
            "whisper model file not found: " + missing.string() + " (run `tavik download-model base.en`)");
  EXPECT_EQ(load_whisper_model(dir.path(), 2, std::nullopt, std::nullopt).error(),
            "whisper model file not found: " + dir.path().string() + " (run `tavik download-model base.en`)")
      << "a folder counts as missing";
  const std::filesystem::path bad("/tmp/ggml-\xFF.bin");
  EXPECT_EQ(load_whisper_model(bad, 2, std::nullopt, std::nullopt).error(),
            "model path is not valid UTF-8: /tmp/ggml-\uFFFD.bin");
}

// Damaged files: cut at any point, or not a model at all. Each is refused
// with the load error and never crashes the process or loads as an empty
// model that transcribes nothing.
TEST(WhisperModel, DamagedFilesAreRefusedWithTheLoadError) {
  const tavik::testing::TempDir dir;
  const auto size = std::filesystem::file_size(generated_model());
  struct Case {
    std::uint64_t keep;
    const char* reason;
  };
  const Case cases[] = {
      {2, "bad magic"},       {20, "header"},          {60, "mel filters"},         {1000, "mel filters"},
      {64'400, "vocabulary"}, {200'000, "vocabulary"}, {size / 2, "inside weight"}, {size - 1, "inside weight"}};
  for (const Case& c : cases) {
    const auto path = dir / "ggml-cut.bin";
    std::filesystem::copy_file(generated_model(), path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(path, c.keep);
    const auto loaded = load_whisper_model(path, 1, std::nullopt, std::nullopt);
    ASSERT_FALSE(loaded.has_value()) << "kept " << c.keep << " bytes";
    EXPECT_TRUE(loaded.error().starts_with("load whisper model " + path.string() + ": ")) << loaded.error();
    EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
  }

  const auto wrong = dir / "ggml-wrong.bin";
  std::filesystem::copy_file(generated_model(), wrong);
  {
    std::fstream file(wrong, std::ios::in | std::ios::out | std::ios::binary);
    file.write("GGUF", 4);
  }
  EXPECT_EQ(load_whisper_model(wrong, 1, std::nullopt, std::nullopt).error(),
            "load whisper model " + wrong.string() + ": not a whisper.cpp model file (bad magic)");
}

TEST(WhisperModel, AFileWhisperCannotUseReportsWhisperReason) {
  const tavik::testing::TempDir dir;
  const auto renamed = dir / "ggml-renamed.bin";
  // A whole file whose first weight has a name whisper.cpp does not know.
  std::filesystem::copy_file(generated_model(), renamed);
  std::string bytes;
  {
    std::ifstream in(renamed, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto at = bytes.find("encoder.positional_embedding");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  {
    std::ofstream out(renamed, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  const tavik::testing::CapturedLog log(base::LogLevel::Error);
  const auto loaded = load_whisper_model(renamed, 1, std::nullopt, std::nullopt);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().starts_with("load whisper model " + renamed.string() + ": ")) << loaded.error();
  EXPECT_NE(loaded.error().find("Xncoder.positional_embedding"), std::string::npos) << loaded.error();
  // whisper.cpp's own error lines reach our log.
  bool logged = false;
  for (const auto& record : log.records()) logged |= record.target == "providers_local::whisper_cpp";
  EXPECT_TRUE(logged);
}

// A user who puts a real model (ggml-base.en.bin) into the models folder,
// or points TAVIK_WHISPER_MODEL_DIR at one, gets real transcripts.
TEST(WhisperModel, ARealModelTranscribesRealWords) {
  const auto path = whisper_model_dir("/nonexistent-profile/models") / whisper_model_file_name("base.en");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real model at " << path;
  auto model = load_whisper_model(path, 2, std::nullopt, "en");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto segments = (*model)->transcribe(spoken("The budget meeting starts at nine.", 4000), std::nullopt);
  ASSERT_TRUE(segments.has_value());
  std::string text;
  for (const auto& segment : *segments) text += segment.text + " ";
  EXPECT_NE(text.find("budget"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavik::providers_local
