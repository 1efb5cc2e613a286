// The live Whisper session with a scripted recogniser at the segment seam:
// the runner answers each decode from a fixed script of words on the
// stream's clock, the way a recogniser keeps hearing the same words, so
// the session's windowing, agreement, commits and events run for real.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "live_channels.h"
#include "tavik/providers_local/live_asr_stats.h"
#include "tavik/providers_local/live_whisper_engine.h"

namespace tavik::providers_local {
namespace {

using testing::EventLog;
using testing::FrameFeed;

// A clock that moves only when a test or a scripted decode moves it.
struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  LiveClock clock() const {
    return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
  }
  void advance(std::int64_t by) const { ms->fetch_add(by); }
};

// Answers each decode with a function of the window (its length and where
// it ends on the stream), costing `cost_ms` on the fake clock.
class ScriptedRunner final : public LiveSegmentRunner {
 public:
  using Script = std::function<std::expected<std::vector<TimedSegment>, std::string>(std::int64_t window_ms,
                                                                                     std::int64_t window_end_ms)>;
  ScriptedRunner(FakeClock clock, const FrameFeed& feed, Script script, std::int64_t cost_ms)
      : m_clock(std::move(clock)), m_feed(feed), m_script(std::move(script)), m_cost_ms(cost_ms) {}

  std::expected<std::vector<TimedSegment>, std::string> run_segments(std::span<const float> samples,
                                                                   const DecodeAbort& abort,
                                                                   DecodePhases* = nullptr) const override {
    const auto window_ms = static_cast<std::int64_t>(samples.size()) / 16;
    window_lengths.push_back(window_ms);
    const auto end_ms = static_cast<std::int64_t>(m_feed.delivered_samples()) / 16;
    auto heard = m_script(window_ms, end_ms);
    // A decode costs its time in steps of 100 ms, and an abort asked for
    // ends it at the next step, as Whisper's own check does.
    for (std::int64_t spent = 0; spent < m_cost_ms; spent += 100) {
      m_clock.advance(std::min<std::int64_t>(100, m_cost_ms - spent));
      if (abort && abort()) {
        aborted.push_back(window_ms);
        return std::unexpected(std::string("aborted"));
      }
    }
    return heard;
  }

  mutable std::vector<std::int64_t> window_lengths;
  mutable std::vector<std::int64_t> aborted;  // window lengths of decodes ended early

 private:
  FakeClock m_clock;
  const FrameFeed& m_feed;
  Script m_script;
  std::int64_t m_cost_ms;
};

std::vector<std::int16_t> speech_frame(std::int64_t ms) {
  std::vector<std::int16_t> frame(static_cast<std::size_t>(ms) * 16);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<std::int16_t>(6000.0 * std::sin(0.3 * static_cast<double>(i)));
  }
  return frame;
}

std::vector<std::int16_t> quiet_frame(std::int64_t ms, std::int16_t level) {
  std::vector<std::int16_t> frame(static_cast<std::size_t>(ms) * 16);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = (i % 2 == 0) ? level : static_cast<std::int16_t>(-level);
  return frame;
}

void push_for(FrameFeed& feed, std::int64_t total_ms, std::int64_t frame_ms,
              const std::function<std::vector<std::int16_t>(std::int64_t)>& make = speech_frame) {
  for (std::int64_t at = 0; at < total_ms; at += frame_ms) feed.push(make(frame_ms));
}

// A spoken script: word i from 400·i to 400·i + 300 ms on the stream, with
// a pause of 2.5 s after word 14. A decode hears, in window time, the words
// that end inside its window and of which at least 100 ms lie inside it: a
// window cut in the middle of a word still hears what is left of it, as a
// recogniser does, which is what the check against the last cut is for.
struct ScriptWord {
  std::string text;
  std::int64_t start_ms;
  std::int64_t end_ms;
};

std::vector<ScriptWord> spoken_script(int count) {
  std::vector<ScriptWord> words;
  for (int i = 0; i < count; ++i) {
    const std::int64_t start = 400 * i + (i >= 15 ? 2500 : 0);
    words.push_back({"w" + std::to_string(i), start, start + 300});
  }
  return words;
}

ScriptedRunner::Script hears(std::vector<ScriptWord> script) {
  return [script = std::move(script)](std::int64_t window_ms,
                                      std::int64_t end_ms) -> std::expected<std::vector<TimedSegment>, std::string> {
    const std::int64_t start = end_ms - window_ms;
    std::vector<TimedSegment> out;
    for (const auto& word : script) {
      const std::int64_t heard_from = std::max(word.start_ms, start);
      if (word.end_ms <= end_ms && word.end_ms - heard_from >= 100) {
        out.push_back({word.text, heard_from - start, word.end_ms - start});
      }
    }
    return out;
  };
}

struct Harness {
  explicit Harness(bool paced = true) : feed(paced) {}

  std::shared_ptr<LiveWhisperEngine> engine(ScriptedRunner::Script script, std::int64_t cost_ms = 200,
                                            std::int64_t cap_ms = 30'000) {
    runner = std::make_shared<ScriptedRunner>(clock, feed, std::move(script), cost_ms);
    auto made = std::make_shared<LiveWhisperEngine>(
        "whisper (CPU)", cap_ms,
        [runner = runner, loads = loads]() -> std::expected<std::shared_ptr<const LiveSegmentRunner>, std::string> {
          ++*loads;
          return runner;
        },
        clock.clock());
    return made;
  }

  LiveSessionResult run(const LiveWhisperEngine& engine) {
    feed.close();
    return engine.start(16000, feed.receiver(), log.sender())->run();
  }

  FakeClock clock;
  FrameFeed feed;
  EventLog log;
  std::shared_ptr<ScriptedRunner> runner;
  std::shared_ptr<int> loads = std::make_shared<int>(0);
};

std::vector<std::string> final_words(const std::vector<transcript::Segment>& segments) {
  std::vector<std::string> out;
  for (const auto& segment : segments) {
    for (const auto& word : segment.words) out.push_back(word.text);
  }
  return out;
}

TEST(LiveWhisperSession, EverySpokenWordBecomesFinalExactlyOnceInOrder) {
  Harness h;
  const auto script = spoken_script(60);
  auto engine = h.engine(hears(script));
  push_for(h.feed, 28'000, 100);
  const auto result = h.run(*engine);
  ASSERT_TRUE(result.has_value()) << result.error();

  std::vector<std::string> expected;
  for (const auto& word : script) expected.push_back(word.text);
  EXPECT_EQ(final_words(*result), expected);

  // The Final events carry the same segments, on the stream's clock, with
  // words that agree with their text.
  const auto finals = h.log.of<LiveEvent::Final>();
  ASSERT_EQ(finals.size(), result->size());
  for (std::size_t i = 0; i < finals.size(); ++i) {
    const auto& segment = finals[i].segment;
    EXPECT_EQ(segment, (*result)[i]);
    std::string joined;
    for (const auto& word : segment.words) joined += (joined.empty() ? "" : " ") + word.text;
    EXPECT_EQ(joined, segment.text);
    EXPECT_EQ(segment.start_ms, segment.words.front().start_ms);
  }
  // w14 ends at 5900 ms and w15 starts at 8500 ms: no Final holds both.
  for (const auto& final_event : finals) {
    const auto& text = final_event.segment.text;
    EXPECT_FALSE(text.find("w14") != std::string::npos && text.find("w15") != std::string::npos) << text;
  }
  const auto w3 = std::find_if(finals.begin(), finals.end(),
                               [](const auto& f) { return f.segment.text.find("w3") != std::string::npos; });
  ASSERT_NE(w3, finals.end());
  const auto& word3 =
      *std::find_if(w3->segment.words.begin(), w3->segment.words.end(), [](const auto& w) { return w.text == "w3"; });
  EXPECT_EQ(word3.start_ms, 1200u);
  EXPECT_EQ(word3.end_ms, 1500u);
  EXPECT_FALSE(h.log.of<LiveEvent::Interim>().empty());
  EXPECT_TRUE(h.log.closed()) << "the session drops its sender when it ends";
  EXPECT_TRUE(h.feed.receiver_dropped());
}

TEST(LiveWhisperSession, EveryDecodeTellsItsObserverWhereItsTimeWent) {
  Harness h;
  auto engine = h.engine(hears(spoken_script(20)), 300);
  std::vector<LiveDecodeTiming> timings;
  engine->with_decode_observer([&timings](const LiveDecodeTiming& timing) { timings.push_back(timing); });
  push_for(h.feed, 8'000, 100);
  const auto result = h.run(*engine);
  ASSERT_TRUE(result.has_value()) << result.error();

  // One report per decode, the last (at the end of input) included, with
  // the window that decode got.
  ASSERT_EQ(timings.size(), h.runner->window_lengths.size());
  std::size_t finals = 0;
  for (std::size_t i = 0; i < timings.size(); ++i) {
    const auto& t = timings[i];
    EXPECT_EQ(t.window_ms, h.runner->window_lengths[i]) << i;
    EXPECT_LE(t.hop_ms, t.window_ms) << i;
    EXPECT_EQ(t.locked, t.due) << "no other track's decode to wait for";
    EXPECT_EQ(t.decoded - t.locked, std::chrono::milliseconds(300)) << "the decode's cost on the engine's clock";
    EXPECT_GE(t.sent, t.decoded);
    if (i + 1 < timings.size()) {
      EXPECT_GE(t.hop_ms, 1000) << i;
    }
    finals += t.finals;
  }
  // Every Final but the open words sent after the last decode came from
  // a reported decode.
  const std::size_t sent = h.log.of<LiveEvent::Final>().size();
  EXPECT_GE(finals + 1, sent);
  EXPECT_LE(finals, sent);
  EXPECT_GT(finals, 0u);
}

// Every Final is noted, in the order sent and with its segment's times, with
// what settled it: agreement while the stream runs, the end of the stream
// for the last.
TEST(LiveWhisperSession, EveryFinalIsNotedWithWhatSettledIt) {
  Harness h;
  auto engine = h.engine(hears(spoken_script(20)), 300);
  std::vector<LiveFinalNote> notes;
  engine->with_final_observer([&notes](const LiveFinalNote& note) { notes.push_back(note); });
  push_for(h.feed, 8'000, 100);
  ASSERT_TRUE(h.run(*engine).has_value());

  const auto finals = h.log.of<LiveEvent::Final>();
  ASSERT_EQ(notes.size(), finals.size());
  ASSERT_GE(notes.size(), 2u);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].start_ms, finals[i].segment.start_ms) << i;
    EXPECT_EQ(notes[i].end_ms, finals[i].segment.end_ms) << i;
    const LiveFinalOrigin expected =
        i + 1 < notes.size() ? LiveFinalOrigin::Agreement : LiveFinalOrigin::EndOfStream;
    EXPECT_EQ(notes[i].origin, expected) << i;
  }
}

// Decodes that never agree: the window's cap settles the words, and the
// notes say so.
TEST(LiveWhisperSession, FinalsTheWindowCapForcedAreNotedAsSuch) {
  Harness h;
  int decode = 0;
  auto engine = h.engine(
      [&decode](std::int64_t window_ms, std::int64_t) -> std::expected<std::vector<TimedSegment>, std::string> {
        // Each decode hears other words: nothing ever agrees.
        ++decode;
        std::vector<TimedSegment> words;
        for (std::int64_t at = 0; at + 300 <= window_ms; at += 400) {
          words.push_back({"d" + std::to_string(decode) + "w" + std::to_string(at), at, at + 300});
        }
        return words;
      },
      200, /*cap_ms=*/2000);
  std::vector<LiveFinalNote> notes;
  engine->with_final_observer([&notes](const LiveFinalNote& note) { notes.push_back(note); });
  push_for(h.feed, 10'000, 100);
  ASSERT_TRUE(h.run(*engine).has_value());

  ASSERT_EQ(notes.size(), h.log.of<LiveEvent::Final>().size());
  std::size_t by_cap = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_NE(notes[i].origin, LiveFinalOrigin::Agreement) << i;
    if (notes[i].origin == LiveFinalOrigin::WindowCap) ++by_cap;
  }
  EXPECT_GE(by_cap, 3u) << "the 2 s cap cut the window every second or so";
  EXPECT_EQ(notes.back().origin, LiveFinalOrigin::EndOfStream);
}

TEST(LiveWhisperSession, ASilentStreamSendsNothingAndDecodesNothing) {
  Harness h;
  live_asr_stats().reset();
  auto engine = h.engine(hears(spoken_script(5)));
  push_for(h.feed, 5000, 20, [](std::int64_t ms) { return quiet_frame(ms, 0); });
  const auto result = h.run(*engine);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(h.log.events().empty());
  EXPECT_TRUE(h.runner->window_lengths.empty());
  // Skipped decodes still count, with a cost of 0.
  EXPECT_GT(live_asr_stats().decodes.load(), 0u);
  EXPECT_EQ(live_asr_stats().decode_ms.load(), 0u);
}

TEST(LiveWhisperSession, AStreamShorterThanTheFirstDecodeIsDecodedAtTheEnd) {
  Harness h;
  auto engine = h.engine([](std::int64_t, std::int64_t) -> std::expected<std::vector<TimedSegment>, std::string> {
    return std::vector<TimedSegment>{{"hello", 100, 400}, {"there", 3500, 3800}};
  });
  push_for(h.feed, 1000, 20);
  const auto result = h.run(*engine);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(h.runner->window_lengths, (std::vector<std::int64_t>{1000}));
  // Its words come out as one Final, without splitting at the gap.
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].text, "hello there");
  ASSERT_EQ(h.log.events().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LiveEvent::Interim>(h.log.events()[0].value));
  EXPECT_TRUE(std::holds_alternative<LiveEvent::Final>(h.log.events()[1].value));
  EXPECT_TRUE(h.log.of<LiveEvent::Stat>().empty()) << "the last decode sends no Stat";
}

TEST(LiveWhisperSession, DecodesNeedASecondOfNewAudioEvenWithAShorterHop) {
  Harness h;
  auto engine = h.engine(hears(spoken_script(30)));
  engine->with_hop_ladder(std::vector<std::int64_t>{500, 800});
  push_for(h.feed, 4000, 100);
  ASSERT_TRUE(h.run(*engine).has_value());
  // 1.2 s before the first decode, then one per second of new audio, and
  // the last one at the end. Cuts shorten the windows, so compare ends.
  const auto& lengths = h.runner->window_lengths;
  ASSERT_EQ(lengths.size(), 4u);
  const auto stats = h.log.of<LiveEvent::Stat>();
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0].window_end_ms, 1200u);
  EXPECT_EQ(stats[1].window_end_ms, 2200u);
  EXPECT_EQ(stats[2].window_end_ms, 3200u);
  EXPECT_EQ(stats[0].hop_ms, 1200u);
  EXPECT_EQ(stats[1].hop_ms, 1000u);
  EXPECT_EQ(stats[0].decode_ms, (std::vector<std::uint32_t>{200}));
}

TEST(LiveWhisperSession, QueuedFramesAreTakenAtOnceAndShowAsBacklog) {
  Harness h(/*paced=*/false);
  live_asr_stats().reset();
  auto engine = h.engine(hears(spoken_script(10)));
  push_for(h.feed, 100'000, 20);  // 5000 vectors queued before the session runs
  ASSERT_TRUE(h.run(*engine).has_value());
  const auto stats = h.log.of<LiveEvent::Stat>();
  ASSERT_EQ(stats.size(), 2u);
  // One vector waited for, 4097 taken without waiting, the rest next cycle.
  EXPECT_EQ(stats[0].backlog_ms, 4097u * 20);
  EXPECT_EQ(stats[1].backlog_ms, (5000u - 4098u - 1u) * 20);
  EXPECT_EQ(live_asr_stats().backlog_max_ms.load(), 4097u * 20);
  // A backlog taken at once never makes a window of more than one and a
  // half caps.
  for (const auto length : h.runner->window_lengths) EXPECT_LE(length, 45'000);
}

TEST(LiveWhisperSession, TheFirstDecodeAfterLongNearSilenceCoversTheCapAndTheNewSpeechAtMost) {
  Harness h;
  auto engine = h.engine(hears({{"finally", 600'500, 601'000}}));
  // Ten minutes just below the speech gate, then two seconds of speech.
  push_for(h.feed, 600'000, 1000, [](std::int64_t ms) { return quiet_frame(ms, 50); });
  push_for(h.feed, 2000, 100);
  const auto result = h.run(*engine);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(h.runner->window_lengths.empty());
  // Skipped decodes keep the quiet window at its cap; the speech adds 2 s.
  for (const auto length : h.runner->window_lengths) EXPECT_LE(length, 32'000);
  EXPECT_EQ(final_words(*result), (std::vector<std::string>{"finally"}));
}

// The recording stops with minutes of audio queued: the session decodes
// none of the backlog and ends.
TEST(LiveWhisperSession, AStoppedRecordingDoesNotDecodeItsBacklog) {
  Harness h(/*paced=*/false);
  auto engine = h.engine(hears(spoken_script(30)));
  push_for(h.feed, 200'000, 20);  // 10000 vectors queued
  h.feed.stop();
  const auto result = h.run(*engine);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(h.runner->window_lengths.empty()) << "no decode after the stop";
  EXPECT_TRUE(h.log.of<LiveEvent::Error>().empty());
  EXPECT_TRUE(h.feed.receiver_dropped());
}

// A decode running when the recording stops is cut short; the session
// leaves at once with the open words of the decode before as its last
// final, and reports no error for the decode it ended itself.
TEST(LiveWhisperSession, ADecodeRunningAtTheStopIsEndedAndTheOpenWordsBecomeFinal) {
  Harness h;
  int decodes = 0;
  auto script = hears(spoken_script(30));
  auto engine = h.engine(
      [&](std::int64_t window_ms, std::int64_t end_ms) {
        // The recording stops while the third decode runs.
        if (++decodes == 3) h.feed.stop();
        return script(window_ms, end_ms);
      },
      /*cost_ms=*/1500);
  push_for(h.feed, 20'000, 100);
  const auto result = h.run(*engine);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(h.runner->aborted.size(), 1u) << "the third decode is ended";
  EXPECT_EQ(h.runner->window_lengths.size(), 3u) << "no decode after it";
  EXPECT_TRUE(h.log.of<LiveEvent::Error>().empty());
  // The second decode's open words (its interim line) end the session's
  // finals.
  const auto interims = h.log.of<LiveEvent::Interim>();
  ASSERT_FALSE(interims.empty());
  ASSERT_FALSE(result->empty());
  EXPECT_EQ(result->back().text, interims.back().segment.text);
  EXPECT_EQ(result->back().start_ms, interims.back().segment.start_ms);
}

TEST(LiveWhisperSession, FallingBehindIsSentAfterAMinuteThenEveryThirtySeconds) {
  Harness h;
  // One rung and decodes costing 1.5 s of a 1 s hop: overloaded from the
  // first report (1.5 s), falling behind from 4 s later (the report at 6 s).
  auto engine = h.engine(hears({}), /*cost_ms=*/1500);
  engine->with_hop_ladder(std::vector<std::int64_t>{1000});
  push_for(h.feed, 91'200, 100);
  ASSERT_TRUE(h.run(*engine).has_value());

  // Which decode (counted by its Stat) each warning followed.
  std::vector<int> after_decode;
  int decodes = 0;
  for (const auto& event : h.log.events()) {
    if (std::holds_alternative<LiveEvent::Stat>(event.value)) ++decodes;
    if (std::holds_alternative<LiveEvent::FallingBehind>(event.value)) after_decode.push_back(decodes);
  }
  // Decode k reports at 1500·k ms: behind since 6000, warned at 66000,
  // 96000 and 126000.
  EXPECT_EQ(after_decode, (std::vector<int>{44, 64, 84}));
  EXPECT_EQ(live_asr_stats().falling_behind.load(), 1u);
  EXPECT_EQ(live_asr_stats().rho.load(), 150u);
}

TEST(LiveWhisperSession, AFailedDecodeIsReportedAndTheSessionGoesOn) {
  Harness h;
  int calls = 0;
  auto engine = h.engine([&calls](std::int64_t, std::int64_t) -> std::expected<std::vector<TimedSegment>, std::string> {
    ++calls;
    if (calls == 1) return std::unexpected("out of memory");
    if (calls == 2) throw std::runtime_error("worker died");
    return std::vector<TimedSegment>{{"recovered", 100, 500}};
  });
  push_for(h.feed, 3500, 100);
  const auto result = h.run(*engine);
  ASSERT_TRUE(result.has_value());
  const auto errors = h.log.of<LiveEvent::Error>();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].message, "whisper: out of memory");
  EXPECT_EQ(errors[1].message, "whisper join: worker died");
  EXPECT_EQ(final_words(*result), (std::vector<std::string>{"recovered"}));
  // Failed decodes keep their audio: the third decode saw the whole stream.
  EXPECT_EQ(h.runner->window_lengths[2], 3200);
}

TEST(LiveWhisperSession, AModelThatCannotLoadEndsTheSessionWithItsError) {
  FakeClock clock;
  int loads = 0;
  LiveWhisperEngine engine(
      "whisper (CPU)", 30'000,
      [&loads]() -> std::expected<std::shared_ptr<const LiveSegmentRunner>, std::string> {
        ++loads;
        return std::unexpected(
            "whisper model file not found: /m/ggml-base.en.bin (run `tavik download-model base.en`)");
      },
      clock.clock());
  for (int attempt = 0; attempt < 2; ++attempt) {
    FrameFeed feed;
    EventLog log;
    feed.push(speech_frame(1000));
    feed.close();
    const auto result = engine.start(16000, feed.receiver(), log.sender())->run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "whisper model file not found: /m/ggml-base.en.bin (run `tavik download-model base.en`)");
    EXPECT_TRUE(log.events().empty());
    EXPECT_TRUE(log.closed());
  }
  EXPECT_EQ(loads, 2) << "a failed load is tried again by the next session";
}

TEST(LiveWhisperSession, SessionsOfOneEngineShareOneModelLoad) {
  Harness h;
  auto engine = h.engine(hears(spoken_script(5)));
  push_for(h.feed, 2000, 100);
  ASSERT_TRUE(h.run(*engine).has_value());
  FrameFeed second(true);
  EventLog log;
  second.push(speech_frame(500));
  second.close();
  ASSERT_TRUE(engine->start(16000, second.receiver(), log.sender())->run().has_value());
  EXPECT_EQ(*h.loads, 1);
  EXPECT_EQ(engine->name(), "whisper-local");
  EXPECT_EQ(engine->model(), "whisper (CPU)");
  EXPECT_FALSE(engine->os_managed());
}

}  // namespace
}  // namespace tavik::providers_local
