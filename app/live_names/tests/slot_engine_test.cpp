// The speaker slot engine: turns from activity frames, anchors, ordinals,
// updates, embeddings and naming, and the snapshot.

#include <gtest/gtest.h>

#include "tavik/live_names/slot_engine.h"

namespace tavik::live_names {
namespace {

using Activity = std::vector<std::uint8_t>;

// Appends frames of 10 ms each. Bit n of a frame means slot n is speaking, so 0b100 is slot 2 and
// 0b11 is slots 0 and 1 together.
void add(Activity& activity, std::size_t frames, std::uint8_t bits) { activity.insert(activity.end(), frames, bits); }

// An encoder double: every window embeds to the same vector; it counts
// the windows and can be told to fail.
class FixedEncoder : public SlotEncoder {
 public:
  // The engine takes ownership of the encoder, so the count lives in the test's own variable,
  // which must outlive the engine.
  explicit FixedEncoder(std::vector<float> embedding, int* calls, bool fail = false)
      : m_embedding(std::move(embedding)), m_calls(calls), m_fail(fail) {}
  std::expected<std::vector<float>, std::string> embed(std::span<const std::int16_t> samples) override {
    // Counts before either check, so a failed window shows up in the count too.
    ++*m_calls;
    if (samples.size() != WINDOW_SAMPLES) return std::unexpected("wrong window size");
    if (m_fail) return std::unexpected("model failed");
    return m_embedding;
  }

 private:
  std::vector<float> m_embedding;
  int* m_calls;
  bool m_fail;
};

// With no encoder and no voices, the engine does turns and ordinals but makes no embeddings. The
// 0.5 is the load time that a snapshot reports.
SlotEngine plain_engine(SharedVoices voices = make_shared_voices({})) {
  return SlotEngine(LiveTrack::System, std::move(voices), nullptr, 0.5);
}

// Runs the per-block steps (no audio) over the whole activity.
void step(SlotEngine& engine, const Activity& activity) {
  // Tests pass the full activity from frame 0 each time, not just the new frames, and the engine
  // remembers how far it got. The sample count is set first because the scan uses it as the
  // current time.
  engine.samples_fed = activity.size() * FRAME_SAMPLES;
  scan_first_label_runs(engine, activity, static_cast<double>(engine.samples_fed) / 16000.0);
  update_slot_embeddings(engine, activity);
  close_slot_turns(engine, activity);
}

struct RunLengthCase {
  std::size_t frames;
  std::size_t turns;
};
class RunLength : public ::testing::TestWithParam<RunLengthCase> {};

// Twenty frames are 0.2 s, the shortest run that becomes a turn. A shorter run leaves no trace:
// its slot gets no ordinal either. The ten silent frames in front put the start at 0.1 s.
TEST_P(RunLength, TwentyFramesMakeATurnNineteenNothing) {
  SlotEngine engine = plain_engine();
  Activity activity;
  add(activity, 10, 0);
  add(activity, GetParam().frames, 0b1);
  add(activity, 10, 0);
  step(engine, activity);
  ASSERT_EQ(engine.closed_turns.size(), GetParam().turns);
  EXPECT_EQ(engine.ordinals.size(), GetParam().turns);
  if (GetParam().turns == 1) {
    EXPECT_DOUBLE_EQ(engine.closed_turns[0].start_s, 0.1);
    EXPECT_DOUBLE_EQ(engine.closed_turns[0].end_s - engine.closed_turns[0].start_s, GetParam().frames / 100.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RunLength,
                         ::testing::Values(RunLengthCase{20, 1}, RunLengthCase{19, 0}, RunLengthCase{1, 0},
                                           RunLengthCase{21, 1}));

TEST(SlotEngine, OneAnchorShiftsARunOntoTheSessionTimeline) {
  SlotEngine engine = plain_engine();
  // An anchor pairs a stream sample with a session time. The run starts 100 frames in, which is
  // 1.0 s, so it lands at 13.5 and ends two seconds later at 15.5.
  engine.anchors = {{0, 12.5}};
  Activity activity;
  add(activity, 100, 0);
  add(activity, 200, 0b100);
  // The silence is what closes the run. Without it the run would reach the end of the activity and
  // still be open.
  add(activity, 5, 0);
  step(engine, activity);
  ASSERT_EQ(engine.closed_turns.size(), 1u);
  EXPECT_EQ(engine.closed_turns[0].slot, 2);
  EXPECT_NEAR(engine.closed_turns[0].start_s, 13.5, 1e-9);
  EXPECT_NEAR(engine.closed_turns[0].end_s, 15.5, 1e-9);
  // Ordinals count from 1 in order of appearance, so the first slot heard is number 1 even though
  // it is slot 2.
  EXPECT_EQ(engine.ordinals.at(2), 1u);
}

TEST(SlotEngine, ARunCrossingAnAnchorIsCutInTwo) {
  SlotEngine engine = plain_engine();
  // Stream second 1.0 jumps from session 1.0 to 31.0 (a gap).
  engine.anchors = {{0, 0.0}, {16000, 31.0}};
  Activity activity;
  add(activity, 50, 0);
  add(activity, 100, 0b1);  // frames 50..149: 0.5 s to 1.5 s
  add(activity, 5, 0);
  step(engine, activity);
  // The run covers stream seconds 0.5 to 1.5 and the second anchor sits at 1.0. The first piece's
  // last sample is 15999, still under the first anchor, so adding one sample gives 1.0. Mapping
  // sample 16000 itself would give 31.0 and stretch the turn across the gap.
  ASSERT_EQ(engine.closed_turns.size(), 2u);
  EXPECT_NEAR(engine.closed_turns[0].start_s, 0.5, 1e-9);
  EXPECT_NEAR(engine.closed_turns[0].end_s, 1.0, 1e-9);  // last sample before the anchor, plus one sample
  EXPECT_NEAR(engine.closed_turns[1].start_s, 31.0, 1e-9);
  EXPECT_NEAR(engine.closed_turns[1].end_s, 31.5, 1e-9);
}

TEST(SlotEngine, TwoSpeakerFramesExtendBothRunsButFeedNoWindow) {
  int calls = 0;
  SlotEngine engine(LiveTrack::System, make_shared_voices({{"A", "A", {1, 0}, false}}),
                    std::make_unique<FixedEncoder>(std::vector<float>{1, 0}, &calls), std::nullopt);
  Activity activity;
  add(activity, 1100, 0b11);  // 11 s of both slots at once
  add(activity, 5, 0);
  // Audio, a voice and an encoder are all present, and 11 s would fill a window. The zero calls
  // below can therefore come just from the overlap of the two slots.
  engine.audio.assign(activity.size() * FRAME_SAMPLES, 0.1f);
  step(engine, activity);
  EXPECT_EQ(engine.closed_turns.size(), 2u);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(engine.windows.empty());
}

TEST(SlotEngine, FirstUpdateIsFullThenNothingWithoutChange) {
  SlotEngine engine = plain_engine();
  // The first update goes out even though nobody has spoken, and it is marked full. After that, an
  // unchanged engine returns nothing.
  auto first = emit_slot_updates(engine);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->full);
  EXPECT_TRUE(first->tracks.empty());
  EXPECT_EQ(live_speakers_event_json(*first), R"({"session_id":"","track":"system","full":true,"tracks":[]})");
  EXPECT_FALSE(emit_slot_updates(engine));
}

TEST(SlotEngine, EveryThirtiethUpdateIsFullAndCarriesEveryClosedTurn) {
  SlotEngine engine = plain_engine();
  Activity activity;
  std::vector<bool> fulls;
  std::vector<std::size_t> turns_sent;
  // Each pass adds one closed turn of 0.25 s, so each pass has something to send and the loop
  // index equals the update number. Updates 0 and 30 are full; 32 passes also show that update 31
  // is partial again.
  for (int i = 0; i < 32; ++i) {
    add(activity, 25, 0b1);
    add(activity, 5, 0);
    step(engine, activity);
    auto update = emit_slot_updates(engine);
    ASSERT_TRUE(update) << i;
    fulls.push_back(update->full);
    turns_sent.push_back(update->tracks.empty() ? 0 : update->tracks[0].turns.size());
  }
  EXPECT_TRUE(fulls[0]);
  EXPECT_FALSE(fulls[1]);
  EXPECT_FALSE(fulls[29]);
  EXPECT_TRUE(fulls[30]);
  EXPECT_FALSE(fulls[31]);
  EXPECT_EQ(turns_sent[1], 1u);   // only the new one
  EXPECT_EQ(turns_sent[30], 31u); // all of them
}

TEST(SlotEngine, AnOpenTurnGrowsInEveryUpdateAndIsListedOnceWhenClosed) {
  SlotEngine engine = plain_engine();
  Activity activity;
  // The run touches the end of the activity, so it is open: it is listed under open and not yet
  // under turns.
  add(activity, 30, 0b1);
  step(engine, activity);
  auto a = emit_slot_updates(engine);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->tracks.size(), 1u);
  EXPECT_TRUE(a->tracks[0].turns.empty());
  ASSERT_EQ(a->tracks[0].open.size(), 1u);
  EXPECT_NEAR(a->tracks[0].open[0].end_s, 0.3, 1e-9);
  add(activity, 30, 0b1);
  step(engine, activity);
  auto b = emit_slot_updates(engine);
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->tracks[0].open[0].end_s, 0.6, 1e-9);
  // The silence closes the run but adds nothing to it, so the end stays at 0.6. The turn is then
  // sent once, and the next call has no news.
  add(activity, 5, 0);
  step(engine, activity);
  auto c = emit_slot_updates(engine);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->tracks[0].open.empty());
  ASSERT_EQ(c->tracks[0].turns.size(), 1u);
  EXPECT_NEAR(c->tracks[0].turns[0].end_s, 0.6, 1e-9);
  auto d = emit_slot_updates(engine);
  EXPECT_FALSE(d);
}

TEST(SlotEngine, ASlotFirstSeenOpenInASnapshotKeepsItsOrdinal) {
  SlotEngine engine = plain_engine();
  Activity activity;
  add(activity, 25, 0b10);
  step(engine, activity);
  // A snapshot is not a pure read: it gives an ordinal to each slot it shows for the first time,
  // even one with just an open run. Slot 1 becomes number 1 here.
  Overlay overlay = snapshot_track_result(engine, std::nullopt);
  ASSERT_EQ(overlay.names.size(), 1u);
  EXPECT_EQ(overlay.names[0].slot, 1u);
  EXPECT_EQ(overlay.names[0].ordinal, 1u);
  // These frames clear bit 1 and set bit 0, which closes slot 1's run and opens one for slot 0.
  // The next snapshot makes slot 0 number 2, and slot 1 keeps number 1.
  add(activity, 25, 0b1);
  step(engine, activity);
  EXPECT_FALSE(engine.ordinals.contains(0));  // open only: no ordinal until shown
  const Overlay later = snapshot_track_result(engine, std::nullopt);
  EXPECT_EQ(engine.ordinals.at(1), 1u);
  EXPECT_EQ(engine.ordinals.at(0), 2u);
  EXPECT_EQ(later.names.size(), 2u);
}

struct SoloCase {
  std::size_t frames;
  std::size_t embeddings;
  // Counted in samples, 160 to a frame: 999 frames leave 159840, while 1001 frames fill one window
  // of 160000 and leave 160.
  std::size_t left_in_window;
};
class SoloSpeech : public ::testing::TestWithParam<SoloCase> {};

TEST_P(SoloSpeech, TenSecondsMakeOneEmbedding) {
  int calls = 0;
  SlotEngine engine(LiveTrack::Mic, make_shared_voices({{"A", "A", {0, 0, 1}, false}}),
                    std::make_unique<FixedEncoder>(std::vector<float>{1, 0, 0}, &calls), std::nullopt);
  Activity activity;
  // No silence follows, so the window must fill while the run is still open.
  add(activity, GetParam().frames, 0b100);
  engine.audio.assign(activity.size() * FRAME_SAMPLES, 0.25f);
  step(engine, activity);
  EXPECT_EQ(engine.embeddings_count, GetParam().embeddings);
  EXPECT_EQ(engine.windows[2].size(), GetParam().left_in_window);
  // The examined audio is dropped from the buffer.
  EXPECT_TRUE(engine.audio.empty());
  // The base is the stream position of the buffer's first sample. It moves on by the number of
  // samples dropped, 160000 for 1000 frames, so positions still match once the buffer is empty.
  EXPECT_EQ(engine.audio_base, activity.size() * FRAME_SAMPLES);
}

INSTANTIATE_TEST_SUITE_P(Table, SoloSpeech,
                         ::testing::Values(SoloCase{1000, 1, 0}, SoloCase{999, 0, 159840}, SoloCase{1001, 1, 160},
                                           SoloCase{2000, 2, 0}));

TEST(SlotEngine, AFailedWindowIsLostAndTheSlotStaysUnnamed) {
  int calls = 0;
  SlotEngine engine(LiveTrack::Mic, make_shared_voices({{"A", "A", {1, 0}, false}}),
                    std::make_unique<FixedEncoder>(std::vector<float>{1, 0}, &calls, true), std::nullopt);
  Activity activity;
  add(activity, 1000, 0b1);
  engine.audio.assign(activity.size() * FRAME_SAMPLES, 0.25f);
  step(engine, activity);
  // The failed window is not tried again in this step and its samples are gone, so the slot must
  // speak for another full window. The encoder's vector equals voice A, so the missing name comes
  // from the failure and not from a poor match.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(engine.embeddings_count, 0u);
  EXPECT_TRUE(engine.names.empty());
  EXPECT_TRUE(engine.windows[0].empty());
}

TEST(SlotEngine, NamesSlotsAndFallsBackToOrdinalsWhenTheVoicesGo) {
  int calls = 0;
  // The test and the engine share this list, so clearing it later through the test's pointer is
  // seen by the engine. The voice's last field is true, and it is shown as Me instead of Ada.
  auto voices = make_shared_voices({{"v-me", "Ada", {1, 0}, true}});
  SlotEngine engine(LiveTrack::Mic, voices, std::make_unique<FixedEncoder>(std::vector<float>{1, 0}, &calls), 0.25);
  Activity activity;
  add(activity, 1000, 0b1);
  add(activity, 5, 0);
  engine.audio.assign(activity.size() * FRAME_SAMPLES, 0.25f);
  step(engine, activity);
  auto named = emit_slot_updates(engine);
  ASSERT_TRUE(named);
  ASSERT_EQ(named->tracks.size(), 1u);
  EXPECT_EQ(named->tracks[0].name, (LiveSlotName{VoiceName{"v-me", "Me"}}));
  Overlay with_names = snapshot_track_result(engine, std::nullopt);
  EXPECT_EQ(with_names.embeddings, 1u);
  EXPECT_EQ(with_names.names[0].voice_id, "v-me");

  // The vault locks: the list is emptied under its lock.
  {
    std::lock_guard lock(voices->mutex);
    voices->voices.clear();
  }
  // With the list empty, the slot loses its voice and falls back to ordinal 1, and the update that
  // tells listeners is returned. A second call finds no names left to drop and returns nothing.
  auto dropped = drop_naming_without_voices(engine, activity.size());
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->tracks[0].name, (LiveSlotName{OrdinalName{1}}));
  EXPECT_FALSE(drop_naming_without_voices(engine, activity.size()));
  Overlay after = snapshot_track_result(engine, std::nullopt);
  // The count was 1 before, and it is now absent rather than zero, so the overlay no longer shows
  // that any embedding was made.
  EXPECT_FALSE(after.embeddings);
  EXPECT_FALSE(after.names[0].voice_id);
}

TEST(SlotEngine, SnapshotSortsTurnsAndReportsFirstRunsAndLatency) {
  SlotEngine engine = plain_engine();
  engine.anchors = {{0, 100.0}};
  Activity activity;
  add(activity, 30, 0b10);
  add(activity, 30, 0b01);
  add(activity, 30, 0);
  step(engine, activity);
  // The failure text is carried into the overlay beside the results and does not clear the turns
  // found so far.
  Overlay overlay = snapshot_track_result(engine, std::string(FAILURE_LOAD_FAILED));
  ASSERT_EQ(overlay.turns.size(), 2u);
  // Turns are sorted by start time, not by slot: slot 1 spoke from 0 to 0.3 s and slot 0 from 0.3
  // to 0.6 s, both shifted by the 100 s anchor.
  EXPECT_EQ(overlay.turns[0].speaker, 1u);
  EXPECT_NEAR(overlay.turns[0].start_s, 100.0, 1e-9);
  EXPECT_EQ(overlay.speakers, 2u);
  ASSERT_EQ(overlay.first_turns.size(), 2u);
  EXPECT_NEAR(overlay.first_turns[1].start_s, 100.3, 1e-9);
  EXPECT_NEAR(overlay.first_turns[1].end_s, 100.6, 1e-9);
  // 60 labelled frames, all seen at 0.9 s of audio.
  ASSERT_TRUE(overlay.first_label_latency_mean_s);
  // Latency runs from the start of each labelled frame to the moment of the scan, in stream time,
  // so the anchor plays no part. Frames 0 to 59 start at 0.295 s on average, which gives 0.605 s.
  EXPECT_NEAR(*overlay.first_label_latency_mean_s, 0.9 - 0.295, 1e-9);
  EXPECT_EQ(overlay.failure, "load_failed");
  EXPECT_NEAR(overlay.audio_seconds, 0.9, 1e-12);
  EXPECT_EQ(overlay.load_seconds, 0.5);
  EXPECT_FALSE(overlay.embeddings);
}

TEST(SlotEngine, EventJsonCarriesSlotsTurnsOpenAndNames) {
  LiveSpeakersEvent event{.session_id = "s1", .track = LiveTrack::Mic, .full = false};
  // The fields are the slot, closed turns, open turns and name. A name is written either as an
  // ordinal or as a voice id with its display name. Empty turn lists stay in the text as empty
  // arrays, as slot 4 shows.
  event.tracks.push_back(SlotUpdate{0, {{1.0, 2.5}}, {{3.0, 3.5}}, OrdinalName{2}});
  event.tracks.push_back(SlotUpdate{4, {}, {}, VoiceName{"v1", "Me"}});
  EXPECT_EQ(live_speakers_event_json(event),
            R"({"session_id":"s1","track":"mic","full":false,"tracks":[{"slot":0,"turns":[{"start_s":1.0,"end_s":2.5}],)"
            R"("open":[{"start_s":3.0,"end_s":3.5}],"name":{"ordinal":2}},{"slot":4,"turns":[],"open":[],)"
            R"("name":{"voice_id":"v1","display_name":"Me"}}]})");
}

}  // namespace
}  // namespace tavik::live_names
