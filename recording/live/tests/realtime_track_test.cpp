/*
 * Drives a realtime track task on its own runtime against scripted engines, and checks what
 * reaches the user, the log and the transcript file. Audio goes in through a frame channel, the
 * task hands it to an engine session, and results come out through a UI channel and a JSON lines
 * file. A test feeds audio, closes the source, waits for the task to end, and then reads the
 * results, since they may still change before that. The last test covers the falling-behind streak
 * alone, on a clock moved by hand.
 */
#include "tavik/live_pipeline/realtime_track.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "fake_live_engine.h"
#include "live_runtime.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::live_pipeline {
namespace {

using testing::FakeAttempt;
using testing::FakeLiveEngine;
using namespace std::chrono_literals;

// The feeding helper counts one such frame per 20 ms, so the two numbers have to change together.
constexpr std::size_t FRAME = 320;  // 20 ms at 16 kHz

// The condition is tested before the deadline, so one that already holds succeeds whatever the
// limit. It runs on the calling thread about every millisecond, so it should be cheap and free of
// side effects.
template <class Predicate>
bool wait_until(Predicate&& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One track's task on a runtime of its own, with a live transcript file
// and a roomy UI channel.
struct TrackRun {
  // Builds the channels, keeps the test's end of each and moves the other end into the task's
  // inputs. The file path can be used here because the directory member is already constructed
  // when the body runs.
  explicit TrackRun(LiveEngines engines, LiveClockFn clock = {}) {
    runtime = *LiveRuntime::start();
    // Nothing drains this channel until a test asks for the events, so it has to hold a whole
    // run's worth.
    auto [ui_sender, ui_receiver] = make_live_ui_channel(100000);
    ui = std::move(ui_receiver);
    auto [frames, frames_receiver] = make_live_channel<LiveFrame>();
    source = std::move(frames);
    // No value is expected on this channel; its closing is the signal. The sending end is moved
    // into the inputs, because a copy kept here would hold the channel open after the task ended.
    auto [done, done_receiver] = audio_engine::make_channel<std::monostate>();
    completion = std::move(done_receiver);
    transcript = std::make_shared<LiveTranscriptWriter>(*LiveTranscriptWriter::open(path()));
    RealtimeTrackInputs inputs;
    inputs.track = LiveTrack::Mic;
    inputs.engines = std::move(engines);
    inputs.vocabulary = std::make_shared<const std::vector<std::string>>();
    inputs.transcript = transcript;
    inputs.ui = std::move(ui_sender);
    inputs.telemetry = recorder_services::disabled_sink();
    // With a zero offset, the times in the file compare directly with the milliseconds of audio
    // fed.
    inputs.track_offset_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
    inputs.echo_pool = std::make_shared<EchoPool>();
    inputs.source = std::move(frames_receiver);
    inputs.completion = std::move(done);
    inputs.clock = std::move(clock);
    spawn_realtime_task(runtime, std::move(inputs));
  }
  // Also runs when a failed assertion leaves a test early with the audio still open, so the task
  // gets a bounded shutdown before the members it works with are destroyed.
  ~TrackRun() { runtime->shutdown(2s); }

  std::filesystem::path path() const { return dir.path() / "live_transcript.jsonl"; }

  // Sends whole frames of one constant sample value: 100 ms gives 5 frames. The division drops a
  // remainder, so 30 ms gives one frame and 10 ms gives none.
  void feed_ms(std::uint32_t ms, std::int16_t value = 1000, float gain = 1.0F) {
    for (std::uint32_t i = 0; i < ms / 20; ++i) source.send(LiveFrame{std::vector<std::int16_t>(FRAME, value), gain});
  }

  // Closes the audio and waits for the task to end.
  bool close_and_join() {
    // The audio has to close before the wait, as its end is what lets a normal session finish.
    source.reset();
    std::optional<std::monostate> nothing;
    // Only a closed channel counts as the end; a timeout after 10 s makes this false.
    return completion.recv_until(std::chrono::steady_clock::now() + 10s, nothing) == audio_engine::RecvStatus::Closed;
  }

  // Takes what is queued without waiting, and removes it, so a second call returns only newer
  // events. Call it after the task has ended to get the full list.
  std::vector<LiveUiEvent> ui_events() {
    std::vector<LiveUiEvent> events;
    std::optional<LiveUiEvent> event;
    while (ui.try_recv(event) == RecvStatus::Value) events.push_back(std::move(*event));
    return events;
  }

  // The engine's messages to the user: errors and live mode labels.
  std::vector<LiveUiEvent> notices() {
    // Other kinds of event are drained and dropped here, so they cannot be read afterwards.
    std::vector<LiveUiEvent> out;
    for (auto& event : ui_events()) {
      if (std::holds_alternative<ui_events::Error>(event) || std::holds_alternative<ui_events::EngineSwitched>(event)) {
        out.push_back(std::move(event));
      }
    }
    return out;
  }

  // Declared first and therefore destroyed last: the directory outlives this struct's hold on the
  // transcript writer.
  tavik::testing::TempDir dir;
  std::shared_ptr<LiveRuntime> runtime;
  LiveUiReceiver ui;
  LiveFrameSender source;
  CompletionReceiver completion;
  std::shared_ptr<LiveTranscriptWriter> transcript;
};

// One row of the table: the primary's scripted attempts and the expected starts, notices and
// logged decision. A script shorter than the number of starts repeats its entry, which is how one
// scripted failure can happen twice.
struct WalkCase {
  std::string name;
  std::vector<FakeAttempt> primary;
  bool with_fallback;
  int primary_starts;
  int fallback_starts;
  std::vector<LiveUiEvent> notices;
  // An empty string means that no log line is looked for.
  std::string decision;  // in the WARN line
};

class AttemptWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(AttemptWalk, WalksTheAttemptTableAndTellsTheUser) {
  const WalkCase& c = GetParam();
  // Created before the run, so that it captures from the task's start and is still there when the
  // run is torn down.
  tavik::testing::CapturedLog log;
  auto primary = std::make_shared<FakeLiveEngine>("whisper-local", "whisper (cpu)", c.primary);
  auto fallback = std::make_shared<FakeLiveEngine>("nemotron", "Nemotron", std::vector<FakeAttempt>{});
  LiveEngines engines{primary, {}};
  // The fallback object exists in every case, so its start count can be checked to be 0 when it
  // was not offered.
  if (c.with_fallback) engines.fallbacks.push_back(fallback);
  TrackRun run(engines);
  // Paced roughly like capture, so that failures happen while it runs.
  for (int step = 0; step < 80; ++step) {
    // 80 steps make 8000 ms of audio in a little over 0.4 s. That leaves room for two failures at
    // 1500 ms each and a fallback after them.
    run.feed_ms(100);
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(run.close_and_join());

  EXPECT_EQ(primary->starts(), c.primary_starts);
  EXPECT_EQ(fallback->starts(), c.fallback_starts);
  EXPECT_EQ(run.notices(), c.notices);
  // With no expected decision this starts out true, so those cases do not check that the log is
  // silent.
  bool logged = c.decision.empty();
  for (const auto& record : log.records()) {
    // The decision is matched right after the arrow, anywhere in the message, and any captured
    // record will do. A case can therefore name a step in the middle of the walk and not just the
    // last one.
    if (record.message.find("\u2192 " + c.decision) != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged) << c.decision;
}

const std::string STOPPED(STOPPED_MESSAGE);

// A failure before output gets no second try: the track moves to the fallback, or records only if
// there is none. A failure after output earns one restart of the same engine. With the failure at
// 1500 ms repeated, the primary starts twice, and then the fallback starts or the track stops. The
// user hears of the switch or the stop but not of the restart. Ending early is no failure: the
// fallback stays unused and just the label goes off.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptWalk,
    ::testing::Values(
        WalkCase{"failing_before_output_switches_to_the_fallback",
                 {{FakeAttempt::FailBeforeOutput, 500}},
                 true,
                 1,
                 1,
                 {ui_events::Error{switching_message("whisper (cpu)", "Nemotron"), LiveTrack::Mic},
                  ui_events::EngineSwitched{"Nemotron", LiveTrack::Mic}},
                 "TryNext"},
        WalkCase{"output_then_failure_restarts_once_then_stops",
                 {{FakeAttempt::FailAfterOutput, 1500}},
                 false,
                 2,
                 0,
                 {ui_events::Error{STOPPED, LiveTrack::Mic}, ui_events::EngineSwitched{"off", LiveTrack::Mic}},
                 "RecordOnly"},
        WalkCase{"output_then_two_failures_moves_to_the_fallback",
                 {{FakeAttempt::FailAfterOutput, 1500}},
                 true,
                 2,
                 1,
                 {ui_events::Error{switching_message("whisper (cpu)", "Nemotron"), LiveTrack::Mic},
                  ui_events::EngineSwitched{"Nemotron", LiveTrack::Mic}},
                 "RestartSame"},
        WalkCase{"failing_without_fallback_goes_record_only_at_once",
                 {{FakeAttempt::FailBeforeOutput, 500}},
                 false,
                 1,
                 0,
                 {ui_events::Error{STOPPED, LiveTrack::Mic}, ui_events::EngineSwitched{"off", LiveTrack::Mic}},
                 "RecordOnly"},
        WalkCase{"ending_early_only_turns_the_label_off",
                 {{FakeAttempt::EndEarly, 1500}},
                 true,
                 1,
                 0,
                 {ui_events::EngineSwitched{"off", LiveTrack::Mic}},
                 ""},
        WalkCase{"a_normal_end_tells_the_user_nothing", {{FakeAttempt::Normal, 0}}, true, 1, 0, {}, ""}),
    [](const auto& info) { return info.param.name; });

// Two primary sessions of 2500 ms put the fallback's start at 5000 ms of a 20000 ms track. Without
// a shift by the audio already given out, the second session's first line would begin near 0,
// before the previous line's end.
TEST(RealtimeTrack, TimesStayMonotonicAcrossRestartsAndSwitches) {
  // The primary fails after output twice (a restart, then the switch); the
  // fallback runs to the end. Each session counts its times from its own
  // first sample; the file must not jump back.
  auto primary = std::make_shared<FakeLiveEngine>("whisper-local", "whisper (cpu)",
                                                  std::vector<FakeAttempt>{{FakeAttempt::FailAfterOutput, 2500}});
  auto fallback = std::make_shared<FakeLiveEngine>("nemotron", "Nemotron", std::vector<FakeAttempt>{});
  TrackRun run(LiveEngines{primary, {fallback}});
  // Paced roughly like capture, so each session sees the audio as it comes.
  for (int step = 0; step < 200; ++step) {
    run.feed_ms(100);
    std::this_thread::sleep_for(3ms);
  }
  ASSERT_TRUE(run.close_and_join());
  // The exact counts make sure that the file really spans one restart and one switch; otherwise
  // the order check below could pass on a single session.
  ASSERT_EQ(primary->starts(), 2);
  ASSERT_EQ(fallback->starts(), 1);

  const auto lines = *read_live_transcript_lines(run.path());
  // A minimum number of lines keeps the loop from passing on an empty or nearly empty file.
  ASSERT_GE(lines.size(), 8U);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Lines may touch, with a start equal to the previous end, but may not overlap.
    EXPECT_GE(lines[i].start_ms, lines[i - 1].end_ms) << "line " << i << ": " << lines[i].text;
  }
  // 200 steps of 100 ms were fed, so no line may end after 20000 ms.
  EXPECT_LE(lines.back().end_ms, 20000U);
  EXPECT_EQ(lines.front().engine, "whisper-local");
  EXPECT_EQ(lines.back().engine, "nemotron");
  EXPECT_EQ(lines.back().model, "Nemotron");
  // The fallback's first line lies after everything the primary was given.
  const auto first_fallback =
      std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.engine == "nemotron"; });
  ASSERT_NE(first_fallback, lines.end());
  EXPECT_GE(first_fallback->start_ms, 5000U);
}

TEST(RealtimeTrack, SustainedFallingBehindDemotesTheTrack) {
  // The clock follows the audio the engine has taken: the engine reports
  // falling behind every 10 s, so the streak reaches 180 s at about 190 s
  // of audio, and the next frame demotes the track.
  auto clock_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto base = std::chrono::steady_clock::now();
  auto engine = std::make_shared<FakeLiveEngine>("whisper-local", "whisper (cpu)",
                                                 std::vector<FakeAttempt>{{FakeAttempt::FallBehind, 0}});
  TrackRun run(LiveEngines{engine, {}},
               [clock_ms, base] { return base + std::chrono::milliseconds(clock_ms->load()); });
  for (int second = 0; second < 240; ++second) {
    run.feed_ms(1000);
    // Waits for the engine to take each second before the clock moves, so clock and audio stay in
    // step. The second condition is needed because an ended session takes no more audio, and the
    // wait would run into its limit.
    if (!wait_until([&] { return engine->consumed_samples() >= (second + 1) * 16000ULL || engine->ended() == 1; })) {
      FAIL() << "engine stalled at " << second;
    }
    // 16 samples make one millisecond, so 16000 consumed samples put the clock at 1000 ms.
    clock_ms->store(static_cast<std::int64_t>(engine->consumed_samples() / 16));
    if (engine->ended() == 1) break;
  }
  ASSERT_TRUE(run.close_and_join());
  const std::uint64_t heard_ms = engine->consumed_samples() / 16;
  EXPECT_GE(heard_ms, 189000U);
  EXPECT_LE(heard_ms, 200000U);  // the consumer may note a report a little late
  // Demotion has a message of its own, but turns the label off just as a stop does.
  EXPECT_EQ(run.notices(), (std::vector<LiveUiEvent>{ui_events::Error{std::string(PAUSED_MESSAGE), LiveTrack::Mic},
                                                     ui_events::EngineSwitched{"off", LiveTrack::Mic}}));
}

TEST(RealtimeTrack, AppliesTheFrameGainWithRoundingAndClamping) {
  struct GainCase {
    float gain;
    std::int16_t in;
    std::int16_t out;
  };
  // 2.0 times 20000 is 40000, which clamps to 32767, and the negative case clamps to -32768. 0.5
  // times -3 is -1.5 and must give -2; plain truncation would give -1.
  const GainCase cases[] = {{1.0F, 1234, 1234}, {2.0F, 20000, 32767}, {0.5F, -3, -2}, {2.0F, -20000, -32768}};
  for (const GainCase& c : cases) {
    auto engine = std::make_shared<FakeLiveEngine>("whisper-local", "m", std::vector<FakeAttempt>{});
    TrackRun run(LiveEngines{engine, {}});
    run.feed_ms(20, c.in, c.gain);
    ASSERT_TRUE(run.close_and_join());
    const auto received = engine->received();
    // One frame in must be one frame out. Its samples are all equal, so checking the first one is
    // enough for the gain.
    ASSERT_EQ(received.size(), FRAME);
    EXPECT_EQ(received.front(), c.out) << "gain " << c.gain << " on " << c.in;
  }
}

// A higher nice value means a lower priority, hence the "at least" comparison. On Linux the value
// belongs to a thread, so the session can lower its own while the calling thread's stays as it
// was.
TEST(RealtimeTrack, TheEngineSessionRunsBelowTheRecordersPriority) {
  // Live decoding takes whole cores for seconds at a time; the recorder's
  // capture and the page must still get theirs.
  const int own_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  auto engine = std::make_shared<FakeLiveEngine>("whisper-local", "m", std::vector<FakeAttempt>{});
  TrackRun run(LiveEngines{engine, {}});
  run.feed_ms(100);
  ASSERT_TRUE(run.close_and_join());
  ASSERT_EQ(engine->starts(), 1);
  EXPECT_GE(engine->session_nice(), transcript::BACKGROUND_NICE);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), own_nice) << "the caller keeps its priority";
}

TEST(LiveBackendState, StreakEndsAfterAMinuteWithoutAReport) {
  // The state's clock reads this variable by reference, so adding to it moves time without any
  // sleep.
  auto now = std::chrono::steady_clock::time_point{} + 1000s;
  LiveBackendState state([&] { return now; });
  EXPECT_FALSE(state.sustained_falling_behind());
  state.note_falling_behind();
  // Nobody asks for the state during these 170 s, and the gap between the reports does not restart
  // the streak: it still counts from the first one.
  now += 170s;
  state.note_falling_behind();
  EXPECT_FALSE(state.sustained_falling_behind());
  now += 10s;  // 180 s since the first report, 10 s since the last
  EXPECT_TRUE(state.sustained_falling_behind());
  now += 50s;  // 60 s since the last report: the streak is over
  EXPECT_FALSE(state.sustained_falling_behind());
  state.note_falling_behind();
  // The query that found the quiet minute must also have dropped the old start. Had it been kept,
  // this fresh report would make a streak of 230 s and the answer would be true.
  EXPECT_FALSE(state.sustained_falling_behind());
  state.reset_backend_state();
  EXPECT_FALSE(state.produced_output.load());
}

}  // namespace
}  // namespace tavik::live_pipeline
