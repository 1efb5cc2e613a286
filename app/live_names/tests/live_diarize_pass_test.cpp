// The live diarize pass with the generated segmentation and speaker
// models over sealed chunk files of a real session folder.

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <latch>

#include "live_names_test_support.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/live_names/live_diarize_pass.h"
#include "tavik/session_store/session_files.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::live_names {
namespace {

namespace fs = std::filesystem;
using voiceprints::TurnEmbeddingKey;

// Runs the live diarize pass over generated voices in sealed chunk files and checks the turns and
// embeddings it returns, when they count as stale and how they reach the finalize. Some tests call
// the pass directly with a flag already raised, so it returns without another thread. Others start
// a job under a session id, signal it to stop and then collect it. Jobs sit in a table outside the
// fixture, so a test that starts one must also take it out, or later job counts would be off.
bool logged(const tavik::testing::CapturedLog& log, std::string_view text) {
  for (const auto& record : log.records()) {
    if (record.message.find(text) != std::string::npos) return true;
  }
  return false;
}

const fs::path& voiceprint_models() {
  // The static runs the generator once per process, on the first call; later tests share the same
  // model files.
  static const fs::path path = [] {
    const fs::path target = TAVIK_TEST_LIVE_NAMES_VOICEPRINTS;
    voiceprints_testing::generate_voiceprint_models(target, "tiny");
    return target;
  }();
  return path;
}

// A turn's start and end in seconds with the key expected for it, or none if it gets no embedding.
// The key holds the chunk index, then the start and the length in milliseconds.
struct KeyCase {
  double start_s;
  double end_s;
  std::optional<TurnEmbeddingKey> key;
};
class SpanKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SpanKeys, ShortTurnsAreSkippedLongOnesCutToEightSeconds) {
  EXPECT_EQ(live_span_key(3, GetParam().start_s, GetParam().end_s), GetParam().key);
}

// 1.2 to 1.65 s is 450 ms and gives no key, while 1.2 to 1.7 s is exactly 500 ms and does. The 12
// s turn keeps its start and is cut to 8000 ms. A negative start moves to 0 before the length is
// taken, so -1.0 to 0.6 gives 600 ms, not 1600. A reversed turn gives no key, and the end at 1e12
// s is still cut to 8000 ms.
INSTANTIATE_TEST_SUITE_P(Table, SpanKeys,
                         ::testing::Values(KeyCase{1.2, 1.65, std::nullopt},
                                           KeyCase{1.2, 13.2, TurnEmbeddingKey{3, 1200, 8000}},
                                           KeyCase{1.2, 1.7, TurnEmbeddingKey{3, 1200, 500}},
                                           KeyCase{2.0, 1.0, std::nullopt},
                                           KeyCase{-1.0, 0.6, TurnEmbeddingKey{3, 0, 600}},
                                           KeyCase{0.0, 1e12, TurnEmbeddingKey{3, 0, 8000}}));

class LivePassTest : public ::testing::Test {
 protected:
  static constexpr const char* ID = "tavik-1700000000";
  void SetUp() override {
    // The model loaders find their files through this variable, so it must be set before a test
    // loads a model or spawns a pass.
    m_env.set("TAVIK_VOICEPRINT_DIR", (voiceprint_models() / "good").string());
    m_root = m_profile.make_session(ID);
  }

  void write_manifest(const std::string& system_relative, bool with_chunk = true) {
    recording::SessionManifest manifest;
    manifest.session_id = ID;
    manifest.sample_rate = 16000;
    if (with_chunk) {
      recording::ChunkManifest chunk;
      chunk.index = 0;
      // The end time marks the chunk as complete, so the reader can close it without a later chunk
      // in the manifest.
      chunk.ended_at_unix_seconds = 1700000100;
      chunk.mic_wav_relative = "chunks/0000/mic.wav";
      chunk.system_wav_relative = system_relative;
      manifest.chunks.push_back(chunk);
    }
    auto text = recording::encode_manifest(manifest);
    ASSERT_TRUE(text.has_value());
    m_profile.write(m_root / "manifest.json", *text);
  }

  void write_wav(const std::string& relative, const std::vector<std::int16_t>& pcm) {
    const fs::path path = m_root / relative;
    fs::create_directories(path.parent_path());
    auto writer = session_store::create_session_audio_file_locked(path, sealfile::WavSpec{16000, 1, 16});
    ASSERT_TRUE(writer.has_value());
    std::vector<std::uint8_t> bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    ASSERT_TRUE(writer->write(bytes).has_value());
    ASSERT_TRUE(std::move(*writer).finish().has_value());
  }

  // 24 s: one voice for 12 s, another for 12 s.
  static std::vector<std::int16_t> two_voices() {
    // 12000 is a length in milliseconds, so the joined track is 24 s, or 384000 samples at 16000
    // Hz.
    auto a = voiceprints_testing::pulsed_voice(voiceprints_testing::TONE_HZ[0], 12000);
    const auto b = voiceprints_testing::pulsed_voice(voiceprints_testing::TONE_HZ[1], 12000);
    a.insert(a.end(), b.begin(), b.end());
    return voiceprints_testing::to_pcm16(a);
  }

  std::optional<LivePassResult> run_stopped() {
    auto segmentation = voiceprints::load_segmentation_model();
    EXPECT_TRUE(segmentation.has_value());
    auto encoder = voiceprints::load_embedding_model(false);
    EXPECT_TRUE(encoder.has_value());
    // The checks above record a failure but do not leave the function, so this return keeps the
    // code below from using a model that did not load.
    if (!segmentation || !encoder) return std::nullopt;
    LivePassFlags flags;
    // With stop raised from the start, the pass reads what is in the folder, finishes and returns,
    // so the park callback can be empty.
    flags.stop = true;
    return run_live_diarize(m_root, flags, *segmentation, *encoder, [] {});
  }

  tavik::testing::ScopedEnv m_env;
  test::LiveNamesProfile m_profile;
  fs::path m_root;
};

// The stop signal of a recording raises the worker's flag and wakes it: a
// worker parked between two polls goes on at once, and a busy one does not
// park at its next sleep. The park here would last an hour, so a stop that
// only raised the flag would leave the rest of the track unread until the
// finalize itself asked; the test bounds its own wait instead.
struct StopCase {
  const char* name;
  bool busy;  // the signal comes while the worker polls, before it parks
};
class TheStopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(TheStopSignal, WakesTheWorkerWithoutTheFinalizeAsking) {
  const std::string id = std::string("tavik-stop-") + GetParam().name;
  std::promise<void> parking;
  std::latch signalled(1);
  std::promise<bool> finished;
  auto seen = finished.get_future();
  const bool busy = GetParam().busy;
  ASSERT_TRUE(start_live_pass(
      id,
      [&, busy](LivePassFlags& flags, const std::function<void()>& park) -> std::optional<LivePassResult> {
        // The flag is read before the test sends its signal, so the worker goes on to park() with
        // an outdated answer. A park that did not look at the flag would then sleep for the whole
        // hour in the busy case.
        const bool stopping = flags.stop.load();
        if (busy) {
          // Polling: the stop arrives before the worker goes to sleep.
          parking.set_value();
          // Holds the worker until the signal has been sent, which makes it certain that the stop
          // comes before the park.
          signalled.wait();
        } else {
          parking.set_value();
        }
        if (!stopping) park();
        finished.set_value(flags.stop.load());
        return LivePassResult{};
      },
      std::chrono::hours(1)));
  // Waits until the worker has read the flag; a signal sent earlier could make it skip the park
  // and leave the wake-up untested.
  parking.get_future().wait();
  // If 50 ms is too short, the signal arrives before the park, as in the busy case. The test then
  // still passes but covers less.
  if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach its park
  finalize::signal_live_diarize_stop(id);
  // Only the busy worker waits on this latch; in the parked case the count has no effect.
  signalled.count_down();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the stop signal raised the flag but did not wake the worker: it sleeps out its park before it reads the "
         "rest of the track";
  EXPECT_TRUE(seen.get()) << "the worker woke without seeing the stop";
  // Collecting the result also removes the job from the table, which is what brings the count
  // below to zero.
  finalize::take_live_diarize_result(id);
  EXPECT_EQ(finalize::live_diarize_job_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Moments, TheStopSignal,
                         ::testing::Values(StopCase{"parked", false}, StopCase{"busy", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LivePassTest, StopWithNoChunkReturnsAnEmptyResult) {
  write_manifest("", false);
  const auto result = run_stopped();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->finished.empty());
  EXPECT_TRUE(result->embeddings.empty());
}

TEST_F(LivePassTest, TurnsAreSegmentedAndEmbeddedFromTheFileTheManifestNames) {
  // The manifest names another file than chunks/0000/system.wav, which
  // holds silence: the embeddings must come from the named file.
  write_manifest("chunks/0000/system-take2.wav");
  write_wav("chunks/0000/system-take2.wav", two_voices());
  write_wav("chunks/0000/system.wav", std::vector<std::int16_t>(24 * 16000, 0));
  const auto result = run_stopped();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->finished.size(), 1u);
  const auto& chunk = result->finished.at(0);
  // The length is recorded along with the turns; a later comparison with the file can then tell
  // whether the chunk has changed.
  EXPECT_EQ(chunk.samples, 24u * 16000u);
  ASSERT_FALSE(chunk.turns.empty());
  ASSERT_FALSE(result->embeddings.empty());
  for (const auto& [key, embedding] : result->embeddings) {
    EXPECT_EQ(key.chunk_index, 0u);
    // These are the limits of live_span_key: turns under 500 ms get no key and longer ones are cut
    // to 8000 ms.
    EXPECT_GE(key.length_ms, 500u);
    EXPECT_LE(key.length_ms, 8000u);
    EXPECT_EQ(embedding.size(), 256u);
  }
  EXPECT_TRUE(live_chunks_unchanged(*result, m_root));

  const auto input = live_diarize_input(*result);
  // The input for the finalize must carry the turns under the same chunk index and the embeddings
  // under the same keys, with nothing dropped.
  EXPECT_EQ(input.system_turns.at(0), chunk.turns);
  EXPECT_EQ(input.embedding_cache, result->embeddings);

  // The chunk file changes length after the pass: the result is stale.
  write_wav("chunks/0000/system-take2.wav", std::vector<std::int16_t>(16000, 0));
  EXPECT_FALSE(live_chunks_unchanged(*result, m_root));
}

TEST_F(LivePassTest, AChunkThePassNeverFinishedMakesItStaleAnUnreadableOneDoesNot) {
  write_manifest("chunks/0000/system.wav");
  write_wav("chunks/0000/system.wav", std::vector<std::int16_t>(16000, 0));
  // An empty result, as if the pass had finished no chunk. It is stale while the manifest names a
  // readable file, since that audio was not covered. Once the named file is missing there is
  // nothing to have missed, so the same result is accepted.
  LivePassResult never_finished;
  EXPECT_FALSE(live_chunks_unchanged(never_finished, m_root));
  write_manifest("chunks/0000/missing.wav");
  EXPECT_TRUE(live_chunks_unchanged(never_finished, m_root));
}

TEST_F(LivePassTest, ACancelledPassGivesNothing) {
  write_manifest("chunks/0000/system.wav");
  write_wav("chunks/0000/system.wav", two_voices());
  auto segmentation = voiceprints::load_segmentation_model();
  auto encoder = voiceprints::load_embedding_model(false);
  ASSERT_TRUE(segmentation && encoder);
  LivePassFlags flags;
  // Unlike stop, which still returns the turns found so far in the folder, cancel makes the pass
  // return no result at all, even though the track holds two voices.
  flags.cancel = true;
  EXPECT_FALSE(run_live_diarize(m_root, flags, *segmentation, *encoder, [] {}));
}

TEST_F(LivePassTest, MissingModelsLogAndTheFinalizeGetsNothing) {
  // Replaces the directory chosen in SetUp, so that loading the models fails.
  m_env.set("TAVIK_VOICEPRINT_DIR", "/nonexistent-tavik-models");
  write_manifest("chunks/0000/system.wav");
  tavik::testing::CapturedLog log;
  spawn_live_diarize(ID, m_root);
  // The job is listed even though its models cannot load. The failure shows only in the log and in
  // the null result below.
  EXPECT_EQ(finalize::live_diarize_job_count(), 1u);
  finalize::signal_live_diarize_stop(ID);
  EXPECT_EQ(finalize::await_live_diarize(ID, m_root), nullptr);
  EXPECT_EQ(finalize::live_diarize_job_count(), 0u);
  EXPECT_TRUE(logged(log, "live diarize: segmentation model: "));
  EXPECT_TRUE(logged(log, "no live turns; finalize segments the system track"));
  // Nothing to wait for a second time.
  EXPECT_EQ(finalize::await_live_diarize(ID, m_root), nullptr);
}

TEST_F(LivePassTest, TheFinalizeGetsTheResultThroughTheJobTable) {
  write_manifest("chunks/0000/system.wav");
  write_wav("chunks/0000/system.wav", two_voices());
  spawn_live_diarize(ID, m_root);
  // The stop may arrive before the pass has read a single sample. The turns and embeddings must
  // still be there, because a stop lets the pass finish the track instead of dropping it.
  finalize::signal_live_diarize_stop(ID);
  const auto job = finalize::await_live_diarize(ID, m_root);
  ASSERT_NE(job, nullptr);
  ASSERT_NE(job->live_result(), nullptr);
  EXPECT_FALSE(job->live_result()->system_turns.at(0).empty());
  EXPECT_FALSE(job->live_result()->embedding_cache.empty());
}

}  // namespace
}  // namespace tavik::live_names
