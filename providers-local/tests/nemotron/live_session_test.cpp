// The live session of the streaming recogniser over the generated model:
// events and history of a designed track, the idle close, decode failures
// and their streak, a failed load and the falling-behind warning.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "live_channels.h"
#include "nemotron/test_models.h"
#include "tavik/providers_local/nemotron_live_engine.h"

namespace tavik::providers_local {
namespace {

using providers_local::testing::EventLog;
using providers_local::testing::FrameFeed;
using providers_local::testing::nemotron_variant;
using providers_local::testing::samples_of_ms;

// A tone (1 kHz, amplitude of full scale) over [from, to) samples of the
// track, added to what is there.
void add_tone(std::vector<float>& track, std::size_t from, std::size_t to, float amplitude) {
  for (std::size_t i = from; i < to && i < track.size(); ++i) {
    track[i] += amplitude * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0));
  }
}

// Samples [from, to) of the track as a frame vector.
std::vector<std::int16_t> frame_of(const std::vector<float>& track, std::size_t from, std::size_t to) {
  std::vector<std::int16_t> frame;
  for (std::size_t i = from; i < std::min(to, track.size()); ++i) {
    frame.push_back(static_cast<std::int16_t>(std::lround(std::clamp(track[i], -1.0f, 1.0f) * 32767.0f)));
  }
  return frame;
}

// Pushes the track as frame vectors of `frame_ms` and closes the feed.
void push_track(FrameFeed& feed, const std::vector<float>& track, std::size_t frame_ms) {
  const std::size_t n = samples_of_ms(frame_ms);
  for (std::size_t at = 0; at < track.size(); at += n) feed.push(frame_of(track, at, at + n));
  feed.close();
}

struct SessionRun {
  LiveSessionResult result;
  std::vector<LiveEvent> events;
};

// Runs a session over a feed already filled and closed.
SessionRun run_feed(const NemotronLiveEngine& engine, FrameFeed& feed) {
  EventLog log;
  auto session = engine.start(16000, feed.receiver(), log.sender());
  SessionRun run{session->run(), log.events()};
  EXPECT_TRUE(feed.receiver_dropped());
  EXPECT_TRUE(log.closed());
  return run;
}

SessionRun run_session(const NemotronLiveEngine& engine, const std::vector<float>& track, bool paced,
                       std::size_t frame_ms = 100) {
  FrameFeed feed(paced);
  push_track(feed, track, frame_ms);
  return run_feed(engine, feed);
}

template <class T>
std::vector<T> events_of(const std::vector<LiveEvent>& events) {
  std::vector<T> out;
  for (const auto& event : events) {
    if (const auto* value = std::get_if<T>(&event.value)) out.push_back(*value);
  }
  return out;
}

TEST(NemotronLiveSession, TheDesignedTrackBecomesOneFinalAfterItsInterims) {
  const NemotronLiveEngine engine(nemotron_variant("good"), "Nemotron Speech Streaming 0.6B (int8)");
  EXPECT_EQ(engine.name(), "nemotron");
  EXPECT_EQ(engine.model(), "Nemotron Speech Streaming 0.6B (int8)");
  EXPECT_FALSE(engine.os_managed());

  std::vector<float> track(samples_of_ms(5000), 0.0f);
  add_tone(track, samples_of_ms(20), samples_of_ms(1100), 0.1f);
  const SessionRun run = run_session(engine, track, true);
  ASSERT_TRUE(run.result) << run.result.error();
  ASSERT_EQ(run.result->size(), 1u);
  EXPECT_EQ((*run.result)[0].text, "hello world quick the brown fox");
  EXPECT_EQ((*run.result)[0].start_ms, 0u);
  EXPECT_EQ((*run.result)[0].end_ms, 1120u);

  const auto finals = events_of<LiveEvent::Final>(run.events);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].segment, (*run.result)[0]);

  const auto interims = events_of<LiveEvent::Interim>(run.events);
  ASSERT_FALSE(interims.empty());
  for (std::size_t i = 0; i < interims.size(); ++i) {
    EXPECT_EQ(interims[i].segment.text.find("um"), std::string::npos) << "fillers never show";
    if (i > 0) {
      EXPECT_NE(interims[i].segment.text, interims[i - 1].segment.text) << "unchanged interims are not sent";
    }
  }
  EXPECT_EQ(interims[0].segment.text, "hello world qu") << "the word still being built shows; um does not";

  // Once the words have been idle for 2 s of stream time the final goes out
  // while the track still runs: later turns report their windows.
  const auto final_at = std::ranges::find_if(
      run.events, [](const LiveEvent& e) { return std::holds_alternative<LiveEvent::Final>(e.value); });
  EXPECT_TRUE(std::any_of(final_at, run.events.end(),
                          [](const LiveEvent& e) { return std::holds_alternative<LiveEvent::Stat>(e.value); }));

  const auto stats = events_of<LiveEvent::Stat>(run.events);
  ASSERT_FALSE(stats.empty());
  std::size_t windows = 0;
  for (const auto& stat : stats) windows += stat.decode_ms.size();
  EXPECT_EQ(windows, 9u) << "5 s of audio: windows 0 to 8";
  EXPECT_EQ(stats.back().window_end_ms, 9u * 560);
  EXPECT_TRUE(events_of<LiveEvent::Error>(run.events).empty());
}

// The observer learns what completed each Final, and the timing of every
// turn that decoded a window.
TEST(NemotronLiveSession, TheObserversLearnWhatCompletedEachFinalAndEveryTurn) {
  NemotronLiveEngine engine(nemotron_variant("good"), "n");
  std::vector<NemotronFinalNote> notes;
  std::vector<NemotronTurnTiming> turns;
  engine.with_final_observer([&notes](const NemotronFinalNote& note) { notes.push_back(note); })
      .with_turn_observer([&turns](const NemotronTurnTiming& turn) { turns.push_back(turn); });
  std::vector<float> track(samples_of_ms(20100), 0.0f);
  add_tone(track, samples_of_ms(20), samples_of_ms(1100), 0.1f);     // ends 2000 ms before the next word
  add_tone(track, samples_of_ms(3150), samples_of_ms(3700), 0.1f);   // then silence
  add_tone(track, samples_of_ms(6000), samples_of_ms(19000), 0.1f);  // 13 s, then a 400 ms pause
  add_tone(track, samples_of_ms(19400), samples_of_ms(20000), 0.1f);  // until the end
  const SessionRun run = run_session(engine, track, true);
  ASSERT_TRUE(run.result) << run.result.error();
  ASSERT_EQ(notes.size(), 4u);
  const NemotronFinalOrigin wanted[] = {NemotronFinalOrigin::Pause, NemotronFinalOrigin::Idle,
                                        NemotronFinalOrigin::LongUtterance, NemotronFinalOrigin::EndOfStream};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].origin, wanted[i]) << "final " << i;
    EXPECT_EQ(notes[i].start_ms, (*run.result)[i].start_ms);
    EXPECT_EQ(notes[i].end_ms, (*run.result)[i].end_ms);
  }
  std::size_t windows = 0;
  for (const auto& turn : turns) {
    windows += turn.windows;
    EXPECT_LE(turn.taken, turn.decoded);
    EXPECT_LE(turn.decoded, turn.sent);
  }
  EXPECT_EQ(windows, 36u) << "20.1 s: windows 0 to 35, the last one cut short";
  EXPECT_EQ(turns.back().position_ms, 36 * 560);
}

TEST(NemotronLiveSession, FailedWindowsResetTheStreamAndKeepTheTrackClock) {
  const NemotronLiveEngine engine(nemotron_variant("fails-when-loud"), "n");
  // Clipping-loud audio makes the encoder fail. Window 0 fails; the next
  // stream starts 40 samples before its end (8960) and decodes a quiet
  // tone; its second window fails again; the stream after it is silent.
  std::vector<float> track(40000, 0.0f);
  add_tone(track, 0, 8960, 0.9f);
  add_tone(track, 9280, 17600, 0.1f);
  add_tone(track, 17960, 26500, 0.9f);
  const SessionRun run = run_session(engine, track, false);
  ASSERT_TRUE(run.result) << "two failures in a row do not end the session: " << run.result.error();
  const auto errors = events_of<LiveEvent::Error>(run.events);
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& error : errors) EXPECT_TRUE(error.message.starts_with("nemotron: ort error: ")) << error.message;

  // The quiet tone's tokens sit 560 ms into the track; the failure
  // committed the word that was still being built.
  ASSERT_EQ(run.result->size(), 1u);
  EXPECT_EQ((*run.result)[0].text, "hello world qu");
  EXPECT_EQ((*run.result)[0].start_ms, 560u);
  EXPECT_EQ((*run.result)[0].end_ms, 1120u);
}

TEST(NemotronLiveSession, ThreeFailuresInARowEndTheSession) {
  const NemotronLiveEngine engine(nemotron_variant("fails-when-loud"), "n");
  std::vector<float> track(samples_of_ms(3000), 0.0f);
  add_tone(track, 0, track.size(), 0.9f);
  // Paced, each turn decodes one window, so the first two failures are
  // reported before the third ends the session.
  const SessionRun run = run_session(engine, track, true);
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().starts_with("nemotron: decode failed 3 times in a row: ort error: "))
      << run.result.error();
  EXPECT_EQ(events_of<LiveEvent::Error>(run.events).size(), 2u);
  EXPECT_TRUE(events_of<LiveEvent::Final>(run.events).empty());
}

TEST(NemotronLiveSession, AModelThatCannotLoadEndsTheSessionWithItsError) {
  const NemotronLiveEngine engine(nemotron_variant("tokens-1026"), "n");
  const SessionRun run = run_session(engine, std::vector<float>(16000, 0.0f), false);
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().starts_with("model files mismatch: tokens.txt has 1026 rows")) << run.result.error();
  EXPECT_TRUE(run.events.empty());
}

TEST(NemotronLiveSession, ABacklogThatLastsAMinuteFallsBehindThenEveryHalfMinute) {
  // Every look at the clock moves it on by 30 s.
  auto calls = std::make_shared<std::atomic<int>>(0);
  const NemotronLiveEngine engine(nemotron_variant("good"), "n", [calls] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(30 * ++*calls));
  });
  // 1 ms vectors, all queued at once: each cycle takes 4098 of them, a
  // backlog of 4097 ms, for five cycles.
  const SessionRun run = run_session(engine, std::vector<float>(samples_of_ms(5 * 4098), 0.0f), false, 1);
  ASSERT_TRUE(run.result) << run.result.error();
  // Behind since 30 s: the first warning at 90 s, then at 120 s and 150 s.
  EXPECT_EQ(events_of<LiveEvent::FallingBehind>(run.events).size(), 3u);
  EXPECT_EQ(calls->load(), 5);
  const auto stats = events_of<LiveEvent::Stat>(run.events);
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats[0].backlog_ms, 4097u);
}

// A turn whose only window fails decodes none: it sends no Stat and keeps
// the backlog it saw for the next Stat, which reports it although its own
// cycles had none.
TEST(NemotronLiveSession, TheBacklogOfATurnThatDecodesNoWindowGoesToTheNextStat) {
  const NemotronLiveEngine engine(nemotron_variant("fails-when-loud"), "n");
  std::vector<float> track(samples_of_ms(2500), 0.0f);
  add_tone(track, 0, 8960, 0.9f);  // window 0 is clipping-loud and fails
  FrameFeed feed(true);
  // The first cycle takes 100 ms and the 500 ms that queued up behind it.
  feed.push(frame_of(track, 0, samples_of_ms(100)));
  feed.push_queued(frame_of(track, samples_of_ms(100), samples_of_ms(600)));
  // Then 100 ms a cycle, none waiting: the quiet windows decode.
  for (std::size_t at = samples_of_ms(600); at < track.size(); at += samples_of_ms(100)) {
    feed.push(frame_of(track, at, at + samples_of_ms(100)));
  }
  feed.close();
  const SessionRun run = run_feed(engine, feed);
  ASSERT_TRUE(run.result) << run.result.error();
  ASSERT_EQ(events_of<LiveEvent::Error>(run.events).size(), 1u);
  const auto stats = events_of<LiveEvent::Stat>(run.events);
  ASSERT_GE(stats.size(), 2u);
  EXPECT_EQ(stats[0].backlog_ms, 500u);
  for (std::size_t i = 1; i < stats.size(); ++i) EXPECT_EQ(stats[i].backlog_ms, 0u) << "Stat " << i;
}

}  // namespace
}  // namespace tavik::providers_local
