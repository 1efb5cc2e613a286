// The live naming workers and their registry, with the generated
// streaming diarizer (a 200 Hz tone is slot 0, 560 Hz slot 1) over sealed
// chunk files of a real session folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "live_names_test_support.h"
#include "tavik/live_names/live_names_registry.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/session_store/session_files.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/voiceprints/embedding_encoder.h"
#include "tavik/voiceprints/voiceprint_models.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"
#include <set>

namespace tavik::live_names {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path& diarizer_models() {
  static const fs::path path = [] {
    const fs::path target = TAVIK_TEST_LIVE_NAMES_MODELS;
    providers_local_testing::generate_nemotron_models(target, "tiny");
    return target;
  }();
  return path;
}
fs::path diarizer(const std::string& variant) { return diarizer_models() / "diarizer" / variant; }

// Seconds of audio: a 200 Hz burst, a pause, a 560 Hz burst, a pause.
std::vector<std::int16_t> two_speakers(std::size_t rounds) {
  std::vector<std::int16_t> pcm;
  for (std::size_t r = 0; r < rounds; ++r) {
    for (const double hz : {200.0, 560.0}) {
      for (const float s : providers_local_testing::tone(hz, 0.3f, 16000 * 2)) {
        pcm.push_back(static_cast<std::int16_t>(s * 32767.0f));
      }
      pcm.insert(pcm.end(), 8000, 0);
    }
  }
  return pcm;
}

class Events {
 public:
  LiveSpeakersSink sink() {
    return [this](const LiveSpeakersEvent& event) {
      std::lock_guard lock(m_mutex);
      m_events.push_back(event);
    };
  }
  std::vector<LiveSpeakersEvent> all() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<LiveSpeakersEvent> m_events;
};

class LiveWorkerTest : public ::testing::Test {
 protected:
  static constexpr const char* ID = "tavik-1700000000";
  void SetUp() override {
    m_root = m_profile.make_session(ID);
    recording::SessionManifest manifest;
    manifest.session_id = ID;
    manifest.sample_rate = 16000;
    recording::ChunkManifest chunk;
    chunk.index = 0;
    chunk.mic_wav_relative = "chunks/0000/mic.wav";
    chunk.system_wav_relative = "chunks/0000/system.wav";
    manifest.chunks.push_back(chunk);
    auto text = recording::encode_manifest(manifest);
    ASSERT_TRUE(text.has_value());
    m_profile.write(m_root / "manifest.json", *text);
  }
  void TearDown() override { shutdown_live_names(3000ms); }

  void write_system(std::span<const std::int16_t> pcm) {
    const fs::path path = m_root / "chunks/0000/system.wav";
    fs::create_directories(path.parent_path());
    auto writer = session_store::create_session_audio_file_locked(path, sealfile::WavSpec{16000, 1, 16});
    ASSERT_TRUE(writer.has_value());
    std::vector<std::uint8_t> bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    ASSERT_TRUE(writer->write(bytes).has_value());
    ASSERT_TRUE(std::move(*writer).finish().has_value());
  }

  LiveNamesStart start(const fs::path& models, Events& events) {
    return LiveNamesStart{.session_id = ID,
                          .session_root = m_root,
                          .single_local_speaker = true,
                          .sink = events.sink(),
                          .model_dir = models};
  }

  test::LiveNamesProfile m_profile;
  fs::path m_root;
};

TEST(LiveNamingTracks, SystemAlwaysMicOnlyWithSeveralSpeakersAndCaptions) {
  using Tracks = std::vector<std::pair<LiveTrack, CaptureFile>>;
  const Tracks system{{LiveTrack::System, CaptureFile::System}};
  const Tracks both{{LiveTrack::System, CaptureFile::System}, {LiveTrack::Mic, CaptureFile::MicLiveAec}};
  EXPECT_EQ(live_naming_tracks(true, true), system);
  EXPECT_EQ(live_naming_tracks(true, false), system);
  EXPECT_EQ(live_naming_tracks(false, false), system);
  EXPECT_EQ(live_naming_tracks(false, true), both);
}

TEST(NemotronDiarDir, TheVariableIsTakenAsItIs) {
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_NEMOTRON3_DIAR_DIR", "/no/such/folder");
  EXPECT_EQ(nemotron3_diar_dir(), fs::path("/no/such/folder"));
}

TEST_F(LiveWorkerTest, AModelFolderMissingAFileWritesNotDownloadedAtOnce) {
  tavik::testing::TempDir models;
  fs::copy_file(diarizer("good") / "nemotron3_diar_fast32.onnx", models / "nemotron3_diar_fast32.onnx");
  Events events;
  WorkerConfig config{.session_id = ID, .session_root = m_root, .model_dir = models.path(),
                      .voices = make_shared_voices({}), .track = LiveTrack::System};
  WorkerHandle worker = spawn_live_names_worker(
      config, std::make_unique<PlainCapture>(LiveCaptureReader(m_root, CaptureFile::System)), events.sink());
  EXPECT_FALSE(worker.thread.joinable());
  EXPECT_TRUE(wait_worker_done(worker, std::chrono::steady_clock::now()));
  const auto overlay = read_live_names_overlay(m_root, LiveTrack::System);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->failure, "not_downloaded");
  EXPECT_FALSE(overlay->load_seconds);
  EXPECT_TRUE(events.all().empty());
}

TEST_F(LiveWorkerTest, ACorruptDiarizerWritesLoadFailed) {
  Events events;
  start_live_names(start(diarizer("sil-2047"), events));
  await_live_names_for_finalize(ID, 30000ms);
  const auto overlay = read_live_names_overlay(m_root, LiveTrack::System);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->failure, "load_failed");
  EXPECT_EQ(live_names_session_count(), 0u);
}

TEST_F(LiveWorkerTest, TwoPitchesBecomeTwoSlotsInEventsAndTheOverlay) {
  write_system(two_speakers(2));
  Events events;
  start_live_names(start(diarizer("good"), events));
  EXPECT_EQ(live_names_session_count(), 1u);
  stop_live_names_for_session(ID);
  await_live_names_for_finalize(ID, 60000ms);

  const auto all = events.all();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.front().full);
  std::set<std::uint32_t> slots;
  for (const auto& event : all) {
    EXPECT_EQ(event.session_id, ID);
    EXPECT_EQ(event.track, LiveTrack::System);
    for (const auto& update : event.tracks) {
      if (!update.turns.empty()) slots.insert(update.slot);
    }
  }
  EXPECT_EQ(slots, (std::set<std::uint32_t>{0, 1}));

  const auto overlay = read_live_names_overlay(m_root, LiveTrack::System);
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->failure);
  EXPECT_EQ(overlay->speakers, 2u);
  EXPECT_NEAR(overlay->audio_seconds, 10.0, 1e-9);
  ASSERT_FALSE(overlay->turns.empty());
  EXPECT_EQ(overlay->turns.front().speaker, 0u);
  EXPECT_LT(overlay->turns.front().start_s, 0.5);
  ASSERT_EQ(overlay->names.size(), 2u);
  EXPECT_EQ(overlay->names[0].ordinal, 1u);
  EXPECT_FALSE(overlay->embeddings);  // no voices: no encoder
  // The overlay is stored sealed, like every session file.
  EXPECT_EQ(test::raw_bytes(overlay_path(m_root, LiveTrack::System)).find("nemotron"), std::string::npos);
}

TEST_F(LiveWorkerTest, StopAndCancelBothSetWriteNoOverlay) {
  write_system(two_speakers(1));
  Events events;
  WorkerControl control;
  control.stop = true;
  control.cancel = true;
  WorkerConfig config{.session_id = ID, .session_root = m_root, .model_dir = diarizer("good"),
                      .voices = make_shared_voices({}), .track = LiveTrack::System};
  PlainCapture source(LiveCaptureReader(m_root, CaptureFile::System));
  run_live_names_worker(config, source, events.sink(), control);
  EXPECT_FALSE(fs::exists(overlay_path(m_root, LiveTrack::System)));
  EXPECT_TRUE(events.all().empty());
}

// A source that never has audio and tells the test of each poll, with
// whether it was asked to drain.
class CountingSource : public CaptureSource {
 public:
  struct Polls {
    std::mutex mutex;
    std::condition_variable polled;
    std::vector<bool> drains;
  };
  explicit CountingSource(std::shared_ptr<Polls> polls) : m_polls(std::move(polls)) {}
  base::IoResult<void> read(bool drain, const SampleConsumer&) override {
    {
      std::lock_guard lock(m_polls->mutex);
      m_polls->drains.push_back(drain);
    }
    m_polls->polled.notify_all();
    return {};
  }

 private:
  std::shared_ptr<Polls> m_polls;
};

// A worker idle between polls is woken by a cancel or a stop instead of
// sleeping its period out: with an idle period of a day, the worker still
// ends, and a cancelled one never polls again.
TEST_F(LiveWorkerTest, CancelAndStopWakeAnIdleWorkerAtOnce) {
  struct Case {
    const char* what;
    bool cancel;
    std::vector<bool> polls_after;  // the drain flag of every poll, in order
    bool overlay;
  };
  for (const Case& c : {Case{"cancel", true, {false}, false}, Case{"stop", false, {false, true}, true}}) {
    SCOPED_TRACE(c.what);
    fs::remove(overlay_path(m_root, LiveTrack::System));
    auto polls = std::make_shared<CountingSource::Polls>();
    WorkerConfig config{.session_id = ID, .session_root = m_root, .model_dir = diarizer("good"),
                        .voices = make_shared_voices({}), .track = LiveTrack::System,
                        .idle_sleep = std::chrono::hours(24)};
    Events events;
    WorkerHandle worker =
        spawn_live_names_worker(config, std::make_unique<CountingSource>(polls), events.sink());
    {
      // The first poll found nothing: the worker is now in (or about to
      // enter) its idle wait.
      std::unique_lock lock(polls->mutex);
      polls->polled.wait(lock, [&] { return !polls->drains.empty(); });
    }
    if (c.cancel) {
      cancel_worker(worker);
    } else {
      request_stop(*worker.control);
    }
    ASSERT_TRUE(wait_worker_done(worker, std::chrono::steady_clock::now() + 10min));
    std::lock_guard lock(polls->mutex);
    EXPECT_EQ(polls->drains, c.polls_after);
    EXPECT_EQ(fs::exists(overlay_path(m_root, LiveTrack::System)), c.overlay);
  }
}

// An encoder that hears the same voice in every window.
class SameVoiceEncoder : public SlotEncoder {
 public:
  std::expected<std::vector<float>, std::string> embed(std::span<const std::int16_t>) override {
    return std::vector<float>{1.0f, 0.0f};
  }
};

// The chunk file's audio; when a drain finds nothing more, the voice list
// is emptied, as a vault that locks while the recording stops empties it.
class VaultLocksAtTheEnd : public CaptureSource {
 public:
  VaultLocksAtTheEnd(LiveCaptureReader reader, SharedVoices voices)
      : m_inner(std::move(reader)), m_voices(std::move(voices)) {}
  base::IoResult<void> read(bool drain, const SampleConsumer& consumer) override {
    bool any = false;
    auto read = m_inner.read(drain, [&](const SampleBlock& block) {
      any = true;
      consumer(block);
    });
    if (drain && !any) {
      std::lock_guard lock(m_voices->mutex);
      m_voices->voices.clear();
    }
    return read;
  }

 private:
  PlainCapture m_inner;
  SharedVoices m_voices;
};

// The update that drops the names when the voice list empties at the stop
// reaches the page: the last label it shows for the named slot is its
// ordinal, not the name of a voice that is no longer there.
TEST_F(LiveWorkerTest, NamesDroppedAtTheStopReachThePage) {
  // 12 s of the 200 Hz voice (slot 0), then 2 s of silence that close its
  // turn before the stop.
  std::vector<std::int16_t> pcm;
  for (const float s : providers_local_testing::tone(200.0, 0.3f, 16000 * 12)) {
    pcm.push_back(static_cast<std::int16_t>(s * 32767.0f));
  }
  pcm.insert(pcm.end(), 16000 * 2, 0);
  write_system(pcm);

  const SharedVoices voices = make_shared_voices({LiveVoice{"v-me", "Ada", {1.0f, 0.0f}, true}});
  WorkerConfig config{.session_id = ID, .session_root = m_root, .model_dir = diarizer("good"), .voices = voices,
                      .track = LiveTrack::System,
                      .load_encoder = []() -> std::expected<std::unique_ptr<SlotEncoder>, std::string> {
                        return std::make_unique<SameVoiceEncoder>();
                      }};
  WorkerControl control;
  control.stop = true;
  Events events;
  VaultLocksAtTheEnd source(LiveCaptureReader(m_root, CaptureFile::System), voices);
  run_live_names_worker(config, source, events.sink(), control);

  std::vector<LiveSlotName> slot0_labels;
  for (const auto& event : events.all()) {
    for (const auto& update : event.tracks) {
      if (update.slot == 0) slot0_labels.push_back(update.name);
    }
  }
  ASSERT_FALSE(slot0_labels.empty());
  EXPECT_NE(std::find(slot0_labels.begin(), slot0_labels.end(), LiveSlotName{VoiceName{"v-me", "Me"}}),
            slot0_labels.end())
      << "the slot was named while the voice was listed";
  EXPECT_EQ(slot0_labels.back(), (LiveSlotName{OrdinalName{1}}));
  const auto overlay = read_live_names_overlay(m_root, LiveTrack::System);
  ASSERT_TRUE(overlay);
  ASSERT_FALSE(overlay->names.empty());
  EXPECT_FALSE(overlay->names[0].voice_id);
}

TEST_F(LiveWorkerTest, ASecondStartReplacesTheFirstAndCancelForgetsTheSession) {
  // The sinks hold a token: once every worker has ended and been joined,
  // no copy of a sink is left and the token is this test's alone.
  const auto token = std::make_shared<int>(0);
  Events first;
  Events second;
  LiveNamesStart replaced = start(diarizer("good"), first);
  replaced.sink = [token, sink = first.sink()](const LiveSpeakersEvent& event) { sink(event); };
  start_live_names(std::move(replaced));
  LiveNamesStart replacing = start(diarizer("good"), second);
  replacing.sink = [token, sink = second.sink()](const LiveSpeakersEvent& event) { sink(event); };
  start_live_names(std::move(replacing));
  EXPECT_EQ(live_names_session_count(), 1u);
  cancel_live_names_for_session(ID);
  EXPECT_EQ(live_names_session_count(), 0u);
  // Calls for a session that is not registered return at once.
  stop_live_names_for_session(ID);
  await_live_names_for_finalize(ID, 0ms);
  cancel_live_names_for_session(ID);
  // The replaced workers are the registry's until shutdown joins them: none
  // may call its sink after the events it writes to are gone.
  shutdown_live_names(10000ms);
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(LiveWorkerTest, TheVaultLockEmptiesEveryVoiceList) {
  Events events;
  LiveNamesStart with_voice = start(diarizer("good"), events);
  with_voice.voices = {LiveVoice{"v1", "Ada", {1.0f, 0.0f}, false}};
  // The encoder double stands in for the speaker model, which the
  // registry's test does not exercise.
  int loads = 0;
  with_voice.load_encoder = [&loads]() -> std::expected<std::unique_ptr<SlotEncoder>, std::string> {
    ++loads;
    return std::unexpected("no encoder here");
  };
  start_live_names(std::move(with_voice));
  clear_live_voices();
  stop_live_names_for_session(ID);
  await_live_names_for_finalize(ID, 60000ms);
  EXPECT_LE(loads, 1);
  const auto overlay = read_live_names_overlay(m_root, LiveTrack::System);
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->embeddings);
}

TEST_F(LiveWorkerTest, AnEnrolledVoiceNamesItsSlotMeForTheUsersOwn) {
  static const fs::path voiceprints = [] {
    const fs::path target = TAVIK_TEST_LIVE_NAMES_VOICEPRINTS;
    voiceprints_testing::generate_voiceprint_models(target, "tiny");
    return target / "good";
  }();
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_DIR", voiceprints.string());
  // 12 s of the 200 Hz voice alone (slot 0), then 3 s of the 560 Hz one.
  std::vector<std::int16_t> pcm;
  for (const float s : providers_local_testing::tone(200.0, 0.3f, 16000 * 12)) {
    pcm.push_back(static_cast<std::int16_t>(s * 32767.0f));
  }
  for (const float s : providers_local_testing::tone(560.0, 0.3f, 16000 * 3)) {
    pcm.push_back(static_cast<std::int16_t>(s * 32767.0f));
  }
  write_system(pcm);
  // The enrolled voice: the same speaker model's embedding of that voice.
  auto model = voiceprints::load_embedding_model(false);
  ASSERT_TRUE(model.has_value());
  auto embedding = voiceprints::encode_embedding(*model, std::span(pcm).first(160000));
  ASSERT_TRUE(embedding.has_value());
  auto centroid = embedding_centroid({*embedding});
  ASSERT_TRUE(centroid);

  Events events;
  LiveNamesStart named = start(diarizer("good"), events);
  named.voices = {LiveVoice{"v-me", "Ada", *centroid, true}};
  start_live_names(std::move(named));
  stop_live_names_for_session(ID);
  await_live_names_for_finalize(ID, 60000ms);

  bool shown_as_me = false;
  for (const auto& event : events.all()) {
    for (const auto& update : event.tracks) {
      if (update.slot == 0 && update.name == LiveSlotName{VoiceName{"v-me", "Me"}}) shown_as_me = true;
      if (update.slot == 1) {
        EXPECT_EQ(update.name, (LiveSlotName{OrdinalName{2}}));
      }
    }
  }
  EXPECT_TRUE(shown_as_me);
  const auto overlay = read_live_names_overlay(m_root, LiveTrack::System);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->embeddings, 1u);
  ASSERT_EQ(overlay->names.size(), 2u);
  EXPECT_EQ(overlay->names[0].voice_id, "v-me");
  EXPECT_FALSE(overlay->names[1].voice_id);
}

// Audio handed to the worker in passes the test lays out: each pass a list
// of blocks at the capture times given, then passes with nothing. Before
// each pass the test's hook runs.
class ScriptedSource : public CaptureSource {
 public:
  struct Block {
    std::vector<float> samples;
    double at_s;  // capture time of the first sample
  };
  ScriptedSource(std::vector<std::vector<Block>> passes, std::function<void(std::size_t pass)> before_pass = {})
      : m_passes(std::move(passes)), m_before_pass(std::move(before_pass)) {}
  base::IoResult<void> read(bool, const SampleConsumer& consumer) override {
    if (m_before_pass) m_before_pass(m_next);
    if (m_next < m_passes.size()) {
      for (const Block& block : m_passes[m_next]) {
        // A block's time is its start in its chunk plus the chunk's offset.
        const auto whole_s = static_cast<std::uint32_t>(block.at_s);
        consumer(SampleBlock{.samples = block.samples,
                             .start = static_cast<std::uint64_t>(std::llround((block.at_s - whole_s) * 16000.0)),
                             .chunk_offset_ms = whole_s * 1000});
      }
    }
    ++m_next;
    return {};
  }

 private:
  std::vector<std::vector<Block>> m_passes;
  std::function<void(std::size_t)> m_before_pass;
  std::size_t m_next = 0;
};

// The first turn of `slot` in the overlay.
std::optional<OverlayTurn> first_turn_of(const Overlay& overlay, std::uint32_t slot) {
  for (const auto& turn : overlay.turns) {
    if (turn.speaker == slot) return turn;
  }
  return std::nullopt;
}

// `seconds` of a tone, then `pause_s` of silence.
std::vector<float> tone_then_pause(double hz, double seconds, double pause_s) {
  std::vector<float> out = providers_local_testing::tone(hz, 0.3f, static_cast<std::size_t>(16000 * seconds));
  out.insert(out.end(), static_cast<std::size_t>(16000 * pause_s), 0.0f);
  return out;
}

// A session's system-track overlay after two blocks through the worker: 2 s of a
// 200 Hz tone and 1 s of silence at capture time 0, then 2 s of 560 Hz and
// 2 s of silence at `second_block_at_s`.
std::optional<Overlay> overlay_of_two_blocks(const fs::path& root, const std::string& session_id,
                                             double second_block_at_s) {
  ScriptedSource source(
      {{{tone_then_pause(200.0, 2.0, 1.0), 0.0}, {tone_then_pause(560.0, 2.0, 2.0), second_block_at_s}}});
  WorkerConfig config{.session_id = session_id,
                      .session_root = root,
                      .model_dir = diarizer("good"),
                      .voices = make_shared_voices({}),
                      .track = LiveTrack::System};
  WorkerControl control;
  control.stop = true;
  Events events;
  run_live_names_worker(config, source, events.sink(), control);
  return read_live_names_overlay(root, LiveTrack::System);
}

// Audio that resumes later than its samples run (a capture gap of a
// second) starts a new segment: the turns after the gap are placed at
// their capture time, not where the diarizer's stream of samples has them.
TEST_F(LiveWorkerTest, AudioAfterAGapInTheCaptureKeepsItsCaptureTime) {
  const auto overlay = overlay_of_two_blocks(m_root, ID, 4.0);
  ASSERT_TRUE(overlay);
  EXPECT_NEAR(overlay->audio_seconds, 7.0, 1e-9);
  const auto before_gap = first_turn_of(*overlay, 0);
  const auto after_gap = first_turn_of(*overlay, 1);
  ASSERT_TRUE(before_gap && after_gap);
  EXPECT_LT(before_gap->start_s, 0.3);
  EXPECT_LT(before_gap->end_s, 2.3);
  // Stream time 3 s is capture time 4 s.
  EXPECT_GE(after_gap->start_s, 4.0);
  EXPECT_LT(after_gap->start_s, 4.3);
}

// Where a block starts more than 0.1 s away from where the one before it
// ended, its turns move by that gap; a smaller difference is taken as the
// capture's own jitter and the turns stay where the stream has them. The
// same samples run through the worker with the second block placed at
// once after the first, and after each gap.
TEST_F(LiveWorkerTest, OnlyAGapOfMoreThanATenthOfASecondMovesTheTurnsAfterIt) {
  const auto second_turn_start = [&](double second_block_at_s) -> std::optional<double> {
    const auto overlay = overlay_of_two_blocks(m_root, ID, second_block_at_s);
    if (!overlay) return std::nullopt;
    const auto turn = first_turn_of(*overlay, 1);
    return turn ? std::optional(turn->start_s) : std::nullopt;
  };
  const auto contiguous = second_turn_start(3.0);
  ASSERT_TRUE(contiguous);
  const struct {
    double gap_s;
    double moved_s;
  } cases[] = {{0.05, 0.0}, {0.09, 0.0}, {0.15, 0.15}, {0.4, 0.4}, {1.0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap_s);
    const auto start = second_turn_start(3.0 + c.gap_s);
    ASSERT_TRUE(start);
    EXPECT_NEAR(*start - *contiguous, c.moved_s, 1e-6);
  }
}

// The overlay is kept after every 60 s of audio, while the recording runs:
// none after 30 s, one after 61 s.
TEST_F(LiveWorkerTest, TheOverlayIsWrittenAfterEverySixtySecondsOfAudio) {
  WorkerConfig config{.session_id = ID, .session_root = m_root, .model_dir = diarizer("good"),
                      .voices = make_shared_voices({}), .track = LiveTrack::System};
  WorkerControl control;
  std::vector<std::optional<double>> seen;  // the overlay's audio before each pass
  ScriptedSource source({{{tone_then_pause(200.0, 20.0, 10.0), 0.0}}, {{tone_then_pause(560.0, 21.0, 10.0), 30.0}}},
                        [&](std::size_t pass) {
                          const auto overlay = read_live_names_overlay(m_root, LiveTrack::System);
                          seen.push_back(overlay ? std::optional(overlay->audio_seconds) : std::nullopt);
                          // The recording is dropped once the two passes are in.
                          if (pass == 2) control.cancel = true;
                        });
  Events events;
  run_live_names_worker(config, source, events.sink(), control);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0]);
  EXPECT_FALSE(seen[1]) << "30 s of audio: no overlay yet";
  ASSERT_TRUE(seen[2]) << "61 s of audio: the overlay is there";
  EXPECT_NEAR(*seen[2], 61.0, 1e-9);
}

}  // namespace
}  // namespace tavik::live_names
