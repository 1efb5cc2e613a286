/*
 * Drives a TopologyHub with a scripted watcher and checks who hears what. An event posted by the
 * test goes through the script channel to the watcher's thread, from there to the hub's sender and
 * on to the subscribers' own channels. Subscriptions, receivers and at last the hub are dropped in
 * turn to check that the rest goes on and the watcher stops.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tavik/audio_engine/topology_hub.h"
#include "tavik/base/thread_name.h"

namespace tavik::audio_engine {
namespace {

using namespace std::chrono_literals;
using namespace device_events;

// A watcher the test drives: it forwards what the test posts and ends at
// its stop token.
struct ScriptedWatcher {
  std::shared_ptr<Receiver<DeviceEvent>> script;
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  // Written before any event is forwarded and read by the test after it has received events, which
  // orders the two threads without a lock.
  std::shared_ptr<std::string> thread_name = std::make_shared<std::string>();

  TopologyWatcherBody body() {
    return [script = script, stopped = stopped, name = thread_name](DeviceEventSender events, std::stop_token stop) {
      *name = base::current_thread_name();
      while (!stop.stop_requested()) {
        std::optional<DeviceEvent> e;
        // The 10 ms limit bounds how long a stop request goes unnoticed while no event comes.
        if (script->recv_until(std::chrono::steady_clock::now() + 10ms, e) == RecvStatus::Value) events.send(*e);
      }
      stopped->store(true);
    };
  }
};

std::optional<DeviceEvent> recv(DeviceEventReceiver& rx) {
  std::optional<DeviceEvent> e;
  // A timeout leaves e empty, so a missing event shows as a failed comparison after 2 s, not as a
  // hang.
  rx.recv_until(std::chrono::steady_clock::now() + 2s, e);
  return e;
}

TEST(TopologyHub, EveryLiveSubscriberGetsEveryLaterEventInOrder) {
  auto [post, script] = make_device_event_channel();
  ScriptedWatcher watcher{std::make_shared<Receiver<DeviceEvent>>(std::move(script))};
  auto hub = TopologyHub::start(watcher.body());
  auto [a_tx, a_rx] = make_device_event_channel();
  auto [b_tx, b_rx] = make_device_event_channel();
  auto a = subscribe_topology(*hub, a_tx);
  auto b = subscribe_topology(*hub, b_tx);
  EXPECT_EQ(a.id(), 0u);
  EXPECT_EQ(b.id(), 1u);

  const DeviceEvent first = DeviceAdded{DeviceKey{"usb"}, SourceKind::Mic};
  const DeviceEvent second = VolumeChanged{DeviceKey{"usb"}, 0.5F, true};
  post.send(first);
  post.send(second);
  EXPECT_EQ(recv(a_rx), first);
  EXPECT_EQ(recv(a_rx), second);
  EXPECT_EQ(recv(b_rx), first);
  EXPECT_EQ(recv(b_rx), second);

  // A dropped subscription leaves the other untouched.
  { auto dropped = std::move(a); }
  const DeviceEvent third = DeviceRemoved{DeviceKey{"usb"}};
  post.send(third);
  // b is awaited first, so the hub has taken up the event before a's queue is checked. a_rx is
  // still alive, so it is the dropped subscription that ends delivery.
  EXPECT_EQ(recv(b_rx), third);
  EXPECT_FALSE(a_rx.try_recv());

  // A subscriber whose receiver is gone is pruned at the next event; a
  // later subscriber still gets its own id and the events.
  { auto gone = std::move(b_rx); }
  auto [c_tx, c_rx] = make_device_event_channel();
  auto c = subscribe_topology(*hub, c_tx);
  EXPECT_EQ(c.id(), 2u);
  post.send(third);
  EXPECT_EQ(recv(c_rx), third);

  EXPECT_EQ(*watcher.thread_name, base::kernel_thread_name(TOPOLOGY_WATCH_THREAD));
  // The flag is read right after reset with no wait, so reset must return only once the body has
  // ended.
  hub.reset();
  EXPECT_TRUE(watcher.stopped->load()) << "dropping the hub stops the watcher";
}

TEST(TopologyHub, AWatcherThatEndsAtOnceLeavesAHubThatSimplyHearsNothing) {
  auto hub = TopologyHub::start([](DeviceEventSender, std::stop_token) {});
  auto [tx, rx] = make_device_event_channel();
  auto subscription = subscribe_topology(*hub, tx);
  std::optional<DeviceEvent> e;
  // The ended watcher must not close the subscriber's channel: the wait runs out instead.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 50ms, e), RecvStatus::Timeout);
}

}  // namespace
}  // namespace tavik::audio_engine
