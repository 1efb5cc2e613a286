// The live event forwarder: payloads of caption, error and level events,
// and the order and completeness of what it sends.

#include "tavik/recording_control/live_forwarder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "tavik/testing/captured_log.h"

namespace tavik::recording_control {
namespace {

using namespace live_pipeline::ui_events;
using live_pipeline::LiveTrack;
using live_pipeline::LiveUiEvent;

// Checks the forwarder at two levels. The payload functions are called directly and their results
// compared as exact JSON text, which fixes the member order and the cases that become null. Then
// forward_live_events is run over a channel, with a sink that records what it is given. One of
// those tests ends the forwarder by resetting the sender, the other by a stop request while the
// sender still lives.
struct PayloadCase {
  const char* name;
  LiveUiEvent event;
  const char* track;
  const char* kind;
};

TEST(LiveEventPayload, CaptionsAndErrorsListTheirMembersInByteOrder) {
  // The largest 32-bit unsigned time, 4294967295, would come out negative if it passed through a
  // signed 32-bit integer.
  const PayloadCase cases[] = {
      {"final without confidence", Final{100, 900, std::nullopt, "hello there", LiveTrack::Mic}, "mic",
       R"({"confidence":null,"end_ms":900,"start_ms":100,"text":"hello there","type":"final"})"},
      // 0.1f widened to double is 0.10000000149011612, not 0.1.
      {"interim with confidence", Interim{0, 4294967295u, 0.1F, "a \"quote\"", LiveTrack::System}, "system",
       R"({"confidence":0.10000000149011612,"end_ms":4294967295,"start_ms":0,"text":"a \"quote\"","type":"interim"})"},
      {"confidence that is not a number", Final{1, 2, std::numeric_limits<float>::quiet_NaN(), "x", LiveTrack::Mic},
       "mic", R"({"confidence":null,"end_ms":2,"start_ms":1,"text":"x","type":"final"})"},
      {"error", Error{"Live transcription paused", LiveTrack::System}, "system",
       R"({"message":"Live transcription paused","type":"error"})"},
  };
  for (const auto& c : cases) {
    const auto payload = live_event_payload(c.event);
    // An assertion and not an expectation, because the lines below dereference the payload.
    ASSERT_TRUE(payload) << c.name;
    EXPECT_EQ(payload->track, c.track) << c.name;
    EXPECT_EQ(payload->kind_json, c.kind) << c.name;
  }
  // Events that carry no transcript text give an empty result, which a caller has to test before
  // use.
  EXPECT_FALSE(live_event_payload(MicLevel{0.5F}));
  EXPECT_FALSE(live_event_payload(EngineSwitched{"off", LiveTrack::Mic}));
  // The kind is already JSON, so it is inserted as it stands and not quoted again as a string.
  EXPECT_EQ(transcript_segment_payload({"mic", R"({"type":"x"})"}), R"({"track":"mic","kind":{"type":"x"}})");
}

// JSON has no spelling for NaN or infinity. 0.25 is exact in binary, so widening it to double adds
// no digits.
TEST(LiveEventPayload, ALevelThatIsNotAFiniteNumberIsNull) {
  EXPECT_EQ(mic_level_payload(0.25F), R"({"peak":0.25})");
  EXPECT_EQ(mic_level_payload(std::numeric_limits<float>::quiet_NaN()), R"({"peak":null})");
  EXPECT_EQ(mic_level_payload(std::numeric_limits<float>::infinity()), R"({"peak":null})");
}

struct Sent {
  std::string event;
  std::string payload;
};

TEST(LiveEventForwarder, SendsEverythingQueuedInOrderBeforeItEndsAndAnEngineSwitchWithoutRecordingSendsNothing) {
  // All five events are sent from this thread before anything reads the channel, so it must have
  // room for them all.
  auto [sender, receiver] = live_pipeline::make_live_ui_channel(16);
  ASSERT_TRUE(sender.send(Interim{0, 500, std::nullopt, "hel", LiveTrack::Mic}));
  ASSERT_TRUE(sender.send(MicLevel{0.5F}));
  ASSERT_TRUE(sender.send(EngineSwitched{"off", LiveTrack::Mic}));
  ASSERT_TRUE(sender.send(MicSilent{12000}));
  ASSERT_TRUE(sender.send(Final{0, 800, 0.5F, "hello", LiveTrack::System}));
  sender.reset();  // the pipeline has ended with events still queued

  std::mutex mutex;
  std::vector<Sent> sent;
  // The name arrives as a view, so it is copied into a string that outlives the call.
  const EventSink sink = [&](std::string_view event, std::string payload) {
    std::lock_guard lock(mutex);
    sent.push_back({std::string(event), std::move(payload)});
  };
  ActiveRecordingHandle handle;
  // The capture must exist before the forwarder runs, or the "started" line would be missed.
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  // Runs on this thread and without a stop token, so the reset sender is what lets the call
  // return.
  forward_live_events(receiver, handle, sink);
  std::vector<std::string> lines;
  for (const auto& r : log.records()) {
    // Keeping one target makes the first and last lines the forwarder's own, whatever else was
    // logged.
    if (r.target == "commands::recording") lines.push_back(r.message);
  }

  ASSERT_EQ(sent.size(), 4u) << "the engine switch found no recording to relabel";
  EXPECT_EQ(sent[0].event, "transcript:segment");
  EXPECT_EQ(sent[0].payload,
            R"({"track":"mic","kind":{"confidence":null,"end_ms":500,"start_ms":0,"text":"hel","type":"interim"}})");
  EXPECT_EQ(sent[1].event, "recording:mic-level");
  EXPECT_EQ(sent[1].payload, R"({"peak":0.5})");
  EXPECT_EQ(sent[2].event, "recording:mic-silent");
  EXPECT_EQ(sent[2].payload, R"({"elapsed_ms":12000})");
  EXPECT_EQ(sent[3].event, "transcript:segment");
  EXPECT_NE(sent[3].payload.find(R"("track":"system")"), std::string::npos);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "live event forwarder: started");
  EXPECT_EQ(lines.back(), "live event forwarder: exited");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "live event forwarder: mic silent after 12000ms"), lines.end());
}

TEST(LiveEventForwarder, AStopRequestEndsAForwarderWhoseChannelStaysOpen) {
  auto [sender, receiver] = live_pipeline::make_live_ui_channel(4);
  ActiveRecordingHandle handle;
  // The receiver and the handle are declared before the thread, so they outlive it. The empty sink
  // is never called, since nothing is sent.
  std::jthread forwarder(
      [&receiver, &handle](std::stop_token stop) { forward_live_events(receiver, handle, EventSink{}, stop); });
  // A stop token keeps its request, so it does not matter whether the thread has reached its loop
  // yet. With the sender still open, the join would hang if the request were ignored.
  forwarder.request_stop();
  forwarder.join();
  EXPECT_TRUE(sender.receiver_alive()) << "the receiver stays with its owner";
}

}  // namespace
}  // namespace tavik::recording_control
