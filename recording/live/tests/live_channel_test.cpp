/*
 * Pins down the channel between live threads: what try_send and try_recv report when it is full,
 * empty or closed, when a registered waker fires, and that blocking send and recv lose no value
 * and keep each sender's order. CountingWaker counts wake-ups, so that tests see them without a
 * scheduler. The last test covers the JSON form of the user interface's events, both ways.
 */
#include "tavik/live_pipeline/live_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tavik/live_pipeline/live_ui_event.h"

namespace tavik::live_pipeline {
namespace {

struct CountingWaker : Waker {
  void wake() override { ++woken; }
  std::atomic<int> woken{0};
};

TEST(LiveChannel, BoundedChannelRefusesWhenFullAndWakesWhenRoomComes) {
  auto [tx, rx] = make_live_channel<int>(2);
  auto waker = std::make_shared<CountingWaker>();
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(tx.try_send(a), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(b), SendStatus::Sent);
  // The waker is handed in with the refused value; taking one value below makes the room that
  // fires it.
  EXPECT_EQ(tx.try_send(c, waker), SendStatus::Full);
  EXPECT_EQ(c, 3);  // kept for the retry
  EXPECT_EQ(waker->woken, 0);
  std::optional<int> out;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Value);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(waker->woken, 1);
  EXPECT_EQ(tx.try_send(c), SendStatus::Sent);
}

TEST(LiveChannel, ReceiverWakerFiresOnValueAndOnClose) {
  auto [tx, rx] = make_live_channel<int>();
  auto waker = std::make_shared<CountingWaker>();
  std::optional<int> out;
  EXPECT_EQ(rx.try_recv(out, waker), RecvStatus::Empty);
  int value = 7;
  tx.try_send(value);
  EXPECT_EQ(waker->woken, 1);
  EXPECT_EQ(rx.try_recv(out, waker), RecvStatus::Value);
  // The queue is drained, so this call leaves the waker waiting for the next change, here the
  // close.
  EXPECT_EQ(rx.try_recv(out, waker), RecvStatus::Empty);
  auto copy = tx;
  tx.reset();
  EXPECT_EQ(waker->woken, 1);  // a sender is left
  copy.reset();
  EXPECT_EQ(waker->woken, 2);
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Closed);
}

TEST(LiveChannel, ClosedReceiverFailsBlockedSendersAndDropsQueuedValues) {
  auto [tx, rx] = make_live_channel<std::shared_ptr<int>>(1);
  auto held = std::make_shared<int>(1);
  ASSERT_TRUE(tx.send(held));
  std::atomic<bool> result{true};
  // The thread sends through its own copy of tx. Whether it gets to send before or after
  // rx.close(), the result must be false.
  std::jthread blocked([&, sender = tx] { result = sender.send(std::make_shared<int>(2)); });
  auto waker = std::make_shared<CountingWaker>();
  auto extra = std::make_shared<int>(3);
  EXPECT_EQ(tx.try_send(extra, waker), SendStatus::Full);
  rx.close();
  blocked.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(waker->woken, 1);
  EXPECT_EQ(held.use_count(), 1);  // the queued copy is gone
  EXPECT_EQ(tx.try_send(extra), SendStatus::Closed);
}

TEST(LiveChannel, TwoSendersOneReceiverLoseNothingThroughATinyChannel) {
  auto [tx, rx] = make_live_channel<int>(4);
  constexpr int PER_SENDER = 5000;
  auto produce = [](ChannelSender<int> sender, int base) {
    // ASSERT_TRUE leaves the function it stands in with a plain return, so this lambda has to
    // return void.
    for (int i = 0; i < PER_SENDER; ++i) ASSERT_TRUE(sender.send(base + i));
  };
  std::jthread a(produce, tx, 0);
  std::jthread b(produce, tx, 1'000'000);
  // Each thread owns a copy of tx. Unless this one goes too, the channel stays open and the recv
  // loop below does not end.
  tx.reset();
  long long sum = 0;
  int count = 0;
  int next_a = 0;
  int next_b = 1'000'000;
  while (auto value = rx.recv()) {
    // The value tells its sender: a sends 0 to 4999, b sends 1000000 to 1004999.
    int& next = *value < 1'000'000 ? next_a : next_b;
    ASSERT_EQ(*value, next++);  // in each sender's order
    sum += *value;
    ++count;
  }
  EXPECT_EQ(count, 2 * PER_SENDER);
  EXPECT_EQ(next_a, PER_SENDER);
  EXPECT_EQ(next_b, 1'000'000 + PER_SENDER);
}

TEST(LiveChannel, RecvUntilTimesOutThenSeesTheClose) {
  auto [tx, rx] = make_live_channel<int>();
  std::optional<int> out;
  // An open, empty channel gives Empty at the deadline. After the close the answer is Closed, and
  // the 5 s are an upper bound.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5), out), RecvStatus::Empty);
  tx.reset();
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5), out), RecvStatus::Closed);
}

TEST(LiveUiEvents, SerialiseWithTheirType) {
  const std::vector<std::pair<LiveUiEvent, std::string>> cases = {
      {ui_events::Final{10, 20, std::nullopt, "hi", LiveTrack::System},
       R"({"type":"final","start_ms":10,"end_ms":20,"confidence":null,"text":"hi","track":"system"})"},
      {ui_events::Interim{1, 2, 0.5F, "h", LiveTrack::Mic},
       R"({"type":"interim","start_ms":1,"end_ms":2,"confidence":0.5,"text":"h","track":"mic"})"},
      {ui_events::Error{"stopped", LiveTrack::Mic}, R"({"type":"error","message":"stopped","track":"mic"})"},
      {ui_events::EngineSwitched{"off", LiveTrack::System},
       R"({"type":"engine_switched","model":"off","track":"system"})"},
      {ui_events::MicSilent{5001}, R"({"type":"mic_silent","elapsed_ms":5001})"},
      {ui_events::MicLevel{0.25F}, R"({"type":"mic_level","peak":0.25})"},
  };
  for (const auto& [event, text] : cases) {
    EXPECT_EQ(json::write(event), text);
    // The type begins after the 9 characters {"type":" and runs to the next quote: for final that
    // quote is at 14, which leaves 5 characters.
    EXPECT_EQ(live_ui_event_type(event), text.substr(9, text.find('"', 9) - 9));
    EXPECT_EQ(json::read<LiveUiEvent>(text), event);
  }
}

}  // namespace
}  // namespace tavik::live_pipeline
