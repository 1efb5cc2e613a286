/*
 * Checks a fixed-size ring between one producer and one consumer, and the frame tap channel. The
 * ring refuses a push when full and a pop when empty, and keeps order across threads; the channel
 * turns a full ring into a counted drop and reports a receiver that has gone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tavik/audio_engine/frame_tap.h"
#include "tavik/audio_engine/spsc_ring.h"

namespace tavik::audio_engine {
namespace {

TEST(SpscRing, HoldsCapacityValuesThenRefuses) {
  // A request for 3 gives 4 slots, all usable. After one pop, pushing 4 takes the freed place, and
  // the order 1 to 4 must survive.
  SpscRing<int> ring(3);
  EXPECT_EQ(ring.capacity(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.try_push(i));
  EXPECT_FALSE(ring.try_push(99));
  int v = -1;
  EXPECT_TRUE(ring.try_pop(v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(ring.try_push(4));
  for (int want = 1; want <= 4; ++want) {
    ASSERT_TRUE(ring.try_pop(v));
    EXPECT_EQ(v, want);
  }
  EXPECT_FALSE(ring.try_pop(v));
}

// Two threads hammer a small ring: every value arrives exactly once, in
// order, with its payload intact.
TEST(SpscRing, TwoThreadStressKeepsEveryFrameInOrder) {
  constexpr std::uint64_t COUNT = 200'000;
  SpscRing<CaptureFrame> ring(8);
  std::thread producer([&] {
    CaptureFrame frame;
    for (std::uint64_t i = 0; i < COUNT; ++i) {
      frame.stream_offset = i;
      // The payload wraps at 32768 to stay within 16 bits, while stream_offset carries the full
      // count.
      frame.samples.fill(static_cast<std::int16_t>(i & 0x7fff));
      while (!ring.try_push(frame)) std::this_thread::yield();
    }
  });
  std::uint64_t received = 0;
  bool intact = true;
  CaptureFrame frame;
  while (received < COUNT) {
    if (!ring.try_pop(frame)) {
      std::this_thread::yield();
      continue;
    }
    const auto expected = static_cast<std::int16_t>(received & 0x7fff);
    if (frame.stream_offset != received || frame.samples.front() != expected || frame.samples.back() != expected) {
      // Only noted here: a return before join would destroy a joinable std::thread and end the
      // program.
      intact = false;
    }
    ++received;
  }
  producer.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(ring.size(), 0u);
}

TEST(FrameTapChannel, FullRingDropsAndCountsAndGoneReceiverIsSeen) {
  auto [sender, receiver] = make_frame_tap_channel(2);
  CaptureFrame f;
  EXPECT_EQ(sender.send(f), TapSend::Sent);
  EXPECT_EQ(sender.send(f), TapSend::Sent);
  EXPECT_EQ(sender.send(f), TapSend::Full);
  EXPECT_EQ(receiver.dropped_full(), 1u);
  CaptureFrame out;
  EXPECT_TRUE(receiver.recv_for(out, std::chrono::milliseconds(10)));
  {
    // The receiver dies with this block. One slot is free by then, so Gone cannot be mistaken for
    // a full ring.
    auto gone = std::move(receiver);
  }
  EXPECT_FALSE(sender.receiver_alive());
  EXPECT_EQ(sender.send(f), TapSend::Gone);
}

}  // namespace
}  // namespace tavik::audio_engine
