/*
 * Checks the device event values, the channel that carries them between threads, and the capture
 * source entries that events refer to by key. An event is a variant, so a receiver picks it apart
 * by type or by index. Senders can be copied and used from several threads, while a single
 * receiver takes the events out; either end can tell when the other is gone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/device_event.h"

namespace tavik::audio_engine {
namespace {

using namespace device_events;

// The index follows the order in which the variant lists its types, so inserting a type anywhere
// but at the end shifts the numbers after it.
TEST(DeviceEvent, KindsAreNumberedInTheirFixedOrder) {
  EXPECT_EQ(DeviceEvent(DeviceAdded{DeviceKey{"k"}, SourceKind::Mic}).index(), 0u);
  EXPECT_EQ(DeviceEvent(DefaultOutputChanged{std::nullopt, OutputClass::Speaker}).index(), 3u);
  EXPECT_EQ(DeviceEvent(StreamDied{Track::Mic, "x"}).index(), 6u);
  EXPECT_EQ(DeviceEvent(SystemWoke{5}).index(), 14u);
  EXPECT_EQ(device_event_name(DeviceEvent(DeadAirEnded{Track::System})), "DeadAirEnded");
}

// The reason is 62 characters long, beyond the usual in-place buffer of a string, so a copy that
// merely pointed at the original's text would be left dangling here.
TEST(DeviceEvent, CopyOfStreamDiedKeepsItsReasonAfterTheOriginalIsGone) {
  std::optional<DeviceEvent> copy;
  {
    DeviceEvent original = StreamDied{Track::System, std::string("PipeWire: stream lost ") + std::string(40, 'x')};
    copy = original;
  }
  const auto* died = std::get_if<StreamDied>(&*copy);
  ASSERT_NE(died, nullptr);
  EXPECT_EQ(died->track, Track::System);
  EXPECT_EQ(died->reason.text, "PipeWire: stream lost " + std::string(40, 'x'));
}

TEST(DeviceEvent, DefaultOutputChangedWithoutKeyStillCarriesItsClass) {
  const DeviceEvent event = DefaultOutputChanged{std::nullopt, OutputClass::Headphone};
  const auto& changed = std::get<DefaultOutputChanged>(event);
  EXPECT_FALSE(changed.key.has_value());
  EXPECT_EQ(changed.output_class, OutputClass::Headphone);
}

TEST(DeviceEventChannel, SendersOnManyThreadsReachTheReceiverAndFailOnceItIsGone) {
  auto [sender, receiver] = make_device_event_channel();
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([t, s = sender] {
      // The id holds both sender and order: 2057 is event 57 of thread 2.
      for (std::uint32_t i = 0; i < 100; ++i) EXPECT_TRUE(s.send(SinkInputAdded{t * 1000 + i}));
    });
  }
  for (auto& th : threads) th.join();
  // Holds one more than the last number seen from each sender, so 0 means none yet.
  std::vector<std::uint32_t> last(4, 0);
  for (int i = 0; i < 400; ++i) {
    // All senders were joined above, so the 400 events are already queued and no waiting is
    // needed.
    const auto event = receiver.try_recv();
    ASSERT_TRUE(event.has_value());
    const auto id = std::get<SinkInputAdded>(*event).stream_id;
    // Each sender's events arrive in the order it sent them.
    EXPECT_GE(id % 1000 + 1, last[id / 1000]);
    last[id / 1000] = id % 1000 + 1;
  }
  receiver.close();
  EXPECT_FALSE(sender.send(SystemWoke{1}));
}

// An event sent before the last sender went away is still delivered. Only then does recv return
// empty, which lets a receiving loop end instead of blocking forever.
TEST(DeviceEventChannel, ReceiverSeesTheChannelClosedWhenEverySenderIsGone) {
  auto [sender, receiver] = make_device_event_channel();
  sender.send(ProfileChanged{"card"});
  sender.reset();
  const auto first = receiver.recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<ProfileChanged>(*first).card, "card");
  EXPECT_FALSE(receiver.recv().has_value());
}

// Equal text must give an equal id even when it lies in different memory, so the hash has to read
// the characters and not the address.
TEST(CaptureSource, IdDependsOnlyOnTheEndpointId) {
  EXPECT_EQ(endpoint_id_hash("alsa_input.usb-mic"), endpoint_id_hash(std::string("alsa_input.") + "usb-mic"));
  EXPECT_NE(endpoint_id_hash("alsa_input.usb-mic"), endpoint_id_hash("alsa_input.usb-mic2"));
  EXPECT_NE(endpoint_id_hash(""), endpoint_id_hash("a"));
}

TEST(CaptureSource, DefaultLoopbackEntryHasItsFixedFields) {
  const CaptureSource s = default_loopback_source();
  EXPECT_EQ(s.key.value, "wasapi-loopback");
  EXPECT_EQ(s.node_name, default_loopback_source_id());
  EXPECT_EQ(s.description, "Default output (loopback)");
  EXPECT_EQ(s.id, endpoint_id_hash("wasapi-loopback"));
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.channels, 2u);
  EXPECT_EQ(s.kind, SourceKind::Monitor);
  EXPECT_EQ(source_kind_text(SourceKind::Monitor), "monitor");
  EXPECT_EQ(track_text(Track::System), "system");
}

}  // namespace
}  // namespace tavik::audio_engine
