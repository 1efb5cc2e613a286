/*
 * Sends hand-made speech events through live event consumers: handle returns what the UI should
 * show, and accepted text goes to a transcript file that the checks read back. The consumer tests
 * run a microphone and a system consumer over one file and one echo pool, so a final already
 * handled on the system track can decide whether a microphone final is dropped. The other tests
 * drive the level history and the echo pool directly, because the consumers' decisions to drop
 * text rest on them. Many times and levels sit just inside or just outside a limit, so small
 * changes to them can turn a result around.
 */
#include "tavik/live_pipeline/live_event_consumer.h"

#include <gtest/gtest.h>

#include <limits>

#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/live_pipeline/realtime_track.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

using providers_local::LiveEvent;

// Words are cut at single spaces and get 100 ms each from start_ms, without regard to end_ms:
// "hello there" from 100 to 900 gives hello 100 to 200 and there 200 to 300.
transcript::Segment segment(std::string text, std::uint32_t start_ms, std::uint32_t end_ms) {
  transcript::Segment s;
  s.text = std::move(text);
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  std::uint32_t at = start_ms;
  std::string rest = s.text;
  // The bound is inclusive, so empty text still yields one empty word. After the last word pos
  // becomes size + 1, which ends the loop.
  for (std::size_t pos = 0; pos <= rest.size();) {
    // With no further space find returns npos; min turns that into the end of the text.
    const std::size_t space = std::min(rest.find(' ', pos), rest.size());
    s.words.push_back({rest.substr(pos, space - pos), at, at + 100});
    at += 100;
    pos = space + 1;
  }
  return s;
}

LiveEvent final_event(std::string text, std::uint32_t start_ms, std::uint32_t end_ms) {
  return LiveEvent{LiveEvent::Final{segment(std::move(text), start_ms, end_ms)}};
}
LiveEvent interim_event(std::string text, std::uint32_t start_ms, std::uint32_t end_ms) {
  auto s = segment(std::move(text), start_ms, end_ms);
  // Interims carry no word times, and the written interim line is expected to have none either.
  s.words.clear();
  return LiveEvent{LiveEvent::Interim{s}};
}

// What a dropped final shows: the track's pending line withdrawn.
std::optional<LiveUiEvent> withdrawn(LiveTrack track, std::uint32_t start_ms, std::uint32_t end_ms) {
  // The times are compared as given, so this fits only tests that leave the track offset at zero.
  // The optional return type lets the result of handle be compared directly.
  return LiveUiEvent{ui_events::Interim{start_ms, end_ms, std::nullopt, "", track}};
}

// The consumers of both tracks of one recording, sharing the file and the
// echo pool as the pipeline does.
struct Consumers {
  // The writer must exist before inputs is called, since inputs copies the shared pointer into
  // each consumer's inputs.
  explicit Consumers(std::vector<std::string> hints = {}) {
    transcript = std::make_shared<LiveTranscriptWriter>(*LiveTranscriptWriter::open(path()));
    mic = std::make_unique<LiveEventConsumer>(inputs(LiveTrack::Mic, hints));
    system = std::make_unique<LiveEventConsumer>(inputs(LiveTrack::System, hints));
  }
  // Reads the members as they are at the time of the call. A test that replaces pool has to build
  // its consumers again from new inputs, or they keep the old one.
  ConsumerInputs inputs(LiveTrack track, const std::vector<std::string>& hints) {
    ConsumerInputs in;
    in.track = track;
    in.track_offset_ms = track == LiveTrack::Mic ? mic_offset : system_offset;
    in.telemetry = recorder_services::disabled_sink();
    in.engine = engine;
    in.backend = backend;
    // Only the microphone gets a level history. It starts empty, and an empty history gates
    // nothing, so microphone text passes the energy gate until a test records levels.
    in.levels = track == LiveTrack::Mic ? mic_levels : nullptr;
    in.transcript = transcript;
    in.echo_pool = pool;
    in.casing = transcript::new_casing_state(hints);
    return in;
  }
  std::filesystem::path path() const { return dir.path() / "live_transcript.jsonl"; }
  // Reads the file while the writer is still open, so a line has to be readable as soon as handle
  // returns.
  std::vector<recording::LiveTranscriptLine> lines() const { return *read_live_transcript_lines(path()); }

  // Declared first so that it is destroyed last, after the consumers and the writer whose file
  // lies in it.
  tavik::testing::TempDir dir;
  // The offsets are shared atomics: a test may store a new value after the consumers are built,
  // and the next handled event is shifted by it.
  std::shared_ptr<std::atomic<std::uint64_t>> mic_offset = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> system_offset = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<ActiveEngineInfo> engine = std::make_shared<ActiveEngineInfo>("whisper-local", "whisper (cpu)");
  std::shared_ptr<LiveBackendState> backend = std::make_shared<LiveBackendState>();
  std::shared_ptr<LevelHistory> mic_levels = std::make_shared<LevelHistory>();
  // This pool has no system levels, so the words and their times alone decide what is echo.
  std::shared_ptr<EchoPool> pool = std::make_shared<EchoPool>();
  std::shared_ptr<LiveTranscriptWriter> transcript;
  std::unique_ptr<LiveEventConsumer> mic;
  std::unique_ptr<LiveEventConsumer> system;
};

TEST(LiveEventConsumer, WritesLinesTheReaderReadsBackOnTheSessionTimeline) {
  Consumers c;
  c.system_offset->store(2500);
  auto ui = c.system->handle(interim_event("hello there", 100, 900));
  // The system offset is added to both ends: 100 + 2500 = 2600 and 900 + 2500 = 3400.
  EXPECT_EQ(ui, (LiveUiEvent{ui_events::Interim{2600, 3400, std::nullopt, "hello there", LiveTrack::System}}));
  ui = c.system->handle(final_event("hello there", 100, 900));
  EXPECT_EQ(ui, (LiveUiEvent{ui_events::Final{2600, 3400, std::nullopt, "hello there", LiveTrack::System}}));
  EXPECT_TRUE(c.backend->produced_output.load());

  const auto lines = c.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].kind, recording::LiveLineKind::Interim);
  EXPECT_FALSE(lines[0].final);
  EXPECT_TRUE(lines[0].words.empty());
  EXPECT_EQ(lines[1].kind, recording::LiveLineKind::Final);
  EXPECT_TRUE(lines[1].final);
  EXPECT_EQ(lines[1].track, LiveTrack::System);
  EXPECT_EQ(lines[1].start_ms, 2600U);
  EXPECT_EQ(lines[1].engine, "whisper-local");
  EXPECT_EQ(lines[1].model, "whisper (cpu)");
  // Word times are shifted along with the line: hello at 100 to 200 becomes 2600 to 2700.
  EXPECT_EQ(lines[1].words, (std::vector<recording::LiveWord>{{"hello", 2600, 2700}, {"there", 2700, 2800}}));
  EXPECT_EQ(lines[1].received_at_unix, lines[1].received_at_ms / 1000);
  // The bound is a 2020 wall-clock time in milliseconds; a value in seconds would fall far below
  // it.
  EXPECT_GT(lines[1].received_at_ms, 1'600'000'000'000);
}

TEST(LiveEventConsumer, ShiftSaturatesAtTheLargestTime) {
  Consumers c;
  c.mic_offset->store(2000);
  constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
  // Adding 2000 passes the 32-bit limit at both ends. Wrapping would give 999 and 1499, placing
  // late words at the start of the session.
  const auto ui = c.mic->handle(interim_event("late words", MAX - 1000, MAX - 500));
  ASSERT_TRUE(ui);
  EXPECT_EQ(std::get<ui_events::Interim>(*ui).start_ms, MAX);
  EXPECT_EQ(std::get<ui_events::Interim>(*ui).end_ms, MAX);
}

TEST(LiveEventConsumer, EnergyGateDropsTextOverQuietAudio) {
  tavik::testing::CapturedLog log;
  Consumers c;
  // 0 … 3000 ms: quiet except two loud entries at 1000 and 1100 ms; loud
  // from 3000 ms on.
  for (std::uint64_t at = 0; at < 6000; at += LEVEL_FRAME_MS) {
    // The two equality tests need the loop to step exactly onto 1000 and 1100; otherwise the loud
    // entries would never be recorded.
    const bool loud = at >= 3000 || at == 1000 || at == 1100;
    c.mic_levels->record_level(at, loud ? 0.2F : 0.01F);
  }
  // A gated interim returns nothing, while a gated final returns a withdrawal, because a pending
  // line may still be on screen.
  EXPECT_FALSE(c.mic->handle(interim_event("not speech", 500, 1500)));
  EXPECT_EQ(c.mic->handle(final_event("not speech", 500, 1500)), withdrawn(LiveTrack::Mic, 500, 1500));
  EXPECT_TRUE(c.mic->handle(final_event("real speech", 3000, 3500)));
  const auto lines = c.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].text, "real speech");
  bool logged = false;
  for (const auto& r : log.records()) logged |= r.message == "live: suppressed hallucination @500ms: not speech";
  EXPECT_TRUE(logged);
}

TEST(LiveEventConsumer, StockPhrasesAreDropped) {
  Consumers c;
  // The system consumer has no level history, so the text alone causes this drop.
  EXPECT_EQ(c.system->handle(final_event("Thanks for watching!", 0, 900)), withdrawn(LiveTrack::System, 0, 900));
  EXPECT_TRUE(c.lines().empty());
}

TEST(LiveEventConsumer, MicFinalRepeatingTheSystemWithinTwentySecondsIsEcho) {
  Consumers c;
  // The system final has to be handled first, as the microphone final is compared with what the
  // pool already holds.
  ASSERT_TRUE(c.system->handle(final_event("we should ship the release on friday", 10000, 12000)));
  // Five seconds later on the microphone: echo.
  EXPECT_EQ(c.mic->handle(final_event("we should ship the release on friday", 15000, 17000)),
            withdrawn(LiveTrack::Mic, 15000, 17000));
  // Twenty-five seconds after it: outside the window.
  EXPECT_TRUE(c.mic->handle(final_event("we should ship the release on friday", 35000, 37000)));
  // Short lines are never judged as echo.
  ASSERT_TRUE(c.system->handle(final_event("yes indeed", 40000, 41000)));
  EXPECT_TRUE(c.mic->handle(final_event("yes indeed", 40500, 41000)));
  // Two system finals and the microphone finals at 35000 and 40500; the echo at 15000 leaves no
  // line.
  EXPECT_EQ(c.lines().size(), 4U);
}

// Echo is the system's sound heard by the microphone: only a final over a
// span where the system track sounded (within a second) can be one, however
// many of its words the system said shortly before.
TEST(LiveEventConsumer, OnlyAMicFinalUnderTheSystemsSoundIsEcho) {
  // Each span is judged with a second added at both ends. 12700 - 1000 = 11700 still touches the
  // sound that ends at 12000, whereas 13500 - 1000 = 12500 does not.
  struct Case {
    const char* what;
    std::uint32_t mic_start_ms;
    std::uint32_t mic_end_ms;
    bool echo;
  };
  // The system track sounds over 10000 … 12000 ms and is silent otherwise.
  const Case cases[] = {
      {"under the system's words", 10500, 12500, true},
      {"starting 0.7 s after their end", 12700, 14500, true},
      {"ending 0.8 s before their start", 7000, 9200, true},
      {"after a pause of the system", 13500, 16000, false},
      {"before the system spoke", 4000, 8500, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Consumers c;
    auto system_levels = std::make_shared<LevelHistory>();
    for (std::uint64_t at = 0; at < 30000; at += LEVEL_FRAME_MS) {
      system_levels->record_level(at, at >= 10000 && at < 12000 ? 0.3F : 0.0F);
    }
    // The pool must be replaced before the inputs calls below, which hand it to both new
    // consumers.
    c.pool = std::make_shared<EchoPool>(system_levels);
    c.mic = std::make_unique<LiveEventConsumer>(c.inputs(LiveTrack::Mic, {}));
    c.system = std::make_unique<LiveEventConsumer>(c.inputs(LiveTrack::System, {}));
    ASSERT_TRUE(c.system->handle(final_event("the brown fox jumps over the lazy dog", 10000, 12000)));
    // The word lazy is left out: a near repeat is enough for echo, an exact one is not required.
    const auto ui = c.mic->handle(final_event("the brown fox jumps over the dog", test.mic_start_ms, test.mic_end_ms));
    if (test.echo) {
      EXPECT_EQ(ui, withdrawn(LiveTrack::Mic, test.mic_start_ms, test.mic_end_ms));
      EXPECT_EQ(c.lines().size(), 1U);
    } else {
      ASSERT_TRUE(ui);
      EXPECT_EQ(std::get<ui_events::Final>(*ui).text, "the brown fox jumps over the dog");
      EXPECT_EQ(c.lines().size(), 2U);
    }
  }
}

// Levels that do not reach back to the final cannot clear it: the words
// decide, as without levels.
TEST(EchoPool, SilenceCountsOnlyWhereTheSystemsLevelsReach) {
  auto levels = std::make_shared<LevelHistory>();
  EchoPool pool(levels);
  // False means that silence is not established, not that the system was heard.
  EXPECT_FALSE(pool.system_silent_around(5000, 6000));  // no levels yet
  // Silent from 3000 ms on, but for 7000 … 7300 ms.
  for (std::uint64_t at = 3000; at < 20000; at += LEVEL_FRAME_MS) {
    levels->record_level(at, at >= 7000 && at < 7300 ? 0.2F : 0.0F);
  }
  // 3500 - 1000 = 2500 lies before the first entry at 3000.
  EXPECT_FALSE(pool.system_silent_around(3500, 5000));  // the margin reaches before the levels
  // The widened span is 3000 to 6900: it begins exactly at the first entry and ends before the
  // sound at 7000.
  EXPECT_TRUE(pool.system_silent_around(4000, 5900));
  EXPECT_FALSE(pool.system_silent_around(4000, 6200));  // the sound within a second of the end
  EXPECT_FALSE(pool.system_silent_around(7900, 9000));  // and of the start
  // 8400 - 1000 = 7400, just past the sound that stops before 7300.
  EXPECT_TRUE(pool.system_silent_around(8400, 12000));
  EXPECT_FALSE(EchoPool().system_silent_around(4000, 5900));
}

TEST(LiveEventConsumer, FinalsAreCasedInterimsAreNot) {
  Consumers c({"Meeting with Anna"});
  ASSERT_TRUE(c.mic->handle(final_event("we met", 0, 500)));
  // The previous final did not end a sentence: the stray capital goes,
  // the name from the hints keeps its capital.
  const auto interim = c.mic->handle(interim_event("Then Anna left", 600, 1200));
  EXPECT_EQ(std::get<ui_events::Interim>(*interim).text, "Then Anna left");
  // The interim in between does not count as a previous line: casing still follows from "we met".
  const auto final = c.mic->handle(final_event("Then Anna left", 600, 1200));
  EXPECT_EQ(std::get<ui_events::Final>(*final).text, "then Anna left");
  const auto lines = c.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[2].text, "then Anna left");
  // The word list is cased together with the text, so the two stay in agreement.
  EXPECT_EQ(lines[2].words.front().text, "then");
}

TEST(LiveEventConsumer, ErrorsAreShownButNotWritten) {
  tavik::testing::CapturedLog log;
  Consumers c;
  const auto ui = c.mic->handle(LiveEvent{LiveEvent::Error{"decode failed"}});
  EXPECT_EQ(ui, (LiveUiEvent{ui_events::Error{"decode failed", LiveTrack::Mic}}));
  // Falling behind gives the UI nothing and, like the error, writes no line.
  EXPECT_FALSE(c.mic->handle(LiveEvent{LiveEvent::FallingBehind{}}));
  EXPECT_TRUE(c.lines().empty());
  bool logged = false;
  for (const auto& r : log.records()) logged |= r.message == "live transcribe error (Mic): decode failed";
  EXPECT_TRUE(logged);
}

TEST(LevelHistory, GatesOnlyWhereTheHistoryReachesBack) {
  LevelHistory history;
  EXPECT_FALSE(history.is_energy_gated(0, 1000));  // empty
  for (std::uint64_t at = 1000; at < 3000; at += LEVEL_FRAME_MS) history.record_level(at, 0.0F);
  EXPECT_FALSE(history.is_energy_gated(500, 1500));  // starts before the history
  EXPECT_TRUE(history.is_energy_gated(1000, 2000));
  // A level of 0.0125 has to count as speech here, while the 0.01 used in the energy gate test
  // above must not.
  history.record_level(3000, 0.0125F);
  history.record_level(3100, 0.0125F);
  EXPECT_TRUE(history.is_energy_gated(2950, 3200));  // two speech entries
  history.record_level(3200, 0.5F);
  // The third entry lies exactly at the end of the span, so the end is inclusive.
  EXPECT_FALSE(history.is_energy_gated(2950, 3200));  // three
}

// Sound is measured against the track's own speech: a quiet track's
// speech sounds, a faint steady floor under loud speech does not, and one
// loud click does not turn quiet speech into silence.
TEST(LevelHistory, QuietForItsSpeechMeasuresAgainstTheTracksOwnLevel) {
  struct Case {
    const char* what;
    float speech;  // over 10000 … 12000 ms
    float rest;    // every other entry
    bool quiet_over_speech;
    bool quiet_elsewhere;
  };
  // No fixed threshold satisfies these rows: 0.0003 must sound in the third, while 0.001 must be
  // quiet in the fourth. The last row is flat, so a ratio to the track's own level would be 1
  // everywhere, yet it has to be quiet.
  const Case cases[] = {
      {"loud speech over digital silence", 0.3F, 0.0F, false, true},
      {"speech at -50 dBFS", 0.003F, 0.0F, false, true},
      {"speech at -70 dBFS over dither", 0.0003F, 0.00003F, false, true},
      {"loud speech over a comfort-noise floor at -60 dBFS", 0.3F, 0.001F, false, true},
      {"dither alone", 0.00003F, 0.00003F, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LevelHistory history;
    for (std::uint64_t at = 0; at < 30000; at += LEVEL_FRAME_MS) {
      history.record_level(at, at >= 10000 && at < 12000 ? c.speech : c.rest);
    }
    EXPECT_EQ(history.is_quiet_for_its_speech(10500, 11500), c.quiet_over_speech);
    EXPECT_EQ(history.is_quiet_for_its_speech(20000, 22000), c.quiet_elsewhere);
  }
  LevelHistory clicked;
  for (std::uint64_t at = 0; at < 30000; at += LEVEL_FRAME_MS) {
    // The click is over 300 times the speech level, about the ratio that makes the comfort-noise
    // floor quiet above. The reference level therefore cannot be the single largest entry.
    clicked.record_level(at, at == 2000 ? 1.0F : at >= 10000 && at < 16000 ? 0.003F : 0.0F);
  }
  EXPECT_FALSE(clicked.is_quiet_for_its_speech(10500, 11500));
  // An empty history never reports quiet, just as it never gates.
  EXPECT_FALSE(LevelHistory().is_quiet_for_its_speech(0, 1000));
}

TEST(LevelHistory, OneEntryPerHundredMillisecondsKeepsTheLargest) {
  LevelHistory history;
  history.record_level(130, 0.2F);
  history.record_level(170, 0.1F);
  // Times are rounded down to the hundred, so 199 still belongs to the entry at 100 and 200 opens
  // the next.
  history.record_level(199, 0.3F);
  history.record_level(200, 0.05F);
  const auto entries = history.snapshot();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].at_ms, 100U);
  EXPECT_EQ(entries[0].level, 0.3F);
  EXPECT_EQ(entries[1].at_ms, 200U);
}

TEST(EchoPool, KeepsFortySecondsBeforeTheNewestFinal) {
  EchoPool pool;
  pool.add(1000, "first");
  // 41000 - 40000 = 1000, so an entry exactly at the limit stays.
  pool.add(41000, "exactly forty seconds later");
  EXPECT_EQ(pool.snapshot().size(), 2U);
  // The limit moves to 1001, which drops the entry at 1000: one comes in, one goes out, and the
  // size is 2 again.
  pool.add(41001, "one more millisecond");
  const auto entries = pool.snapshot();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries.front().text, "exactly forty seconds later");
}

}  // namespace
}  // namespace tavik::live_pipeline
