#pragma once
// The device topology hub: one watcher thread ("tavik-topology-watch")
// reports device arrivals and removals, default-device changes and
// microphone volume changes as DeviceEvents, and one hub thread
// ("tavik-topology-hub") hands each event, in the order received, to every
// live subscriber. Nothing is filtered, merged or delayed; nothing earlier
// is replayed to a new subscriber.
//
// The watcher's body comes from the platform back end
// (start_topology_hub() in the back end's header); tests start the hub on a
// body of their own.
//
// Thread contract: subscribe and unsubscribe from any thread. Dropping the
// hub stops the watcher (its body sees its stop token), then both threads
// end and are joined.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "tavik/audio_engine/device_event.h"

namespace tavik::audio_engine {

inline constexpr const char* TOPOLOGY_HUB_THREAD = "tavik-topology-hub";
inline constexpr const char* TOPOLOGY_WATCH_THREAD = "tavik-topology-watch";

// Runs on the watcher thread until the stop token fires, sending events.
using TopologyWatcherBody = std::function<void(DeviceEventSender events, std::stop_token stop)>;

namespace detail {
struct SubscriberList {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, DeviceEventSender>> entries;
};
}  // namespace detail

// Unsubscribes when dropped.
class TopologySubscription {
 public:
  TopologySubscription(std::shared_ptr<detail::SubscriberList> list, std::uint64_t id)
      : m_list(std::move(list)), m_id(id) {}
  TopologySubscription(TopologySubscription&& other) noexcept
      : m_list(std::move(other.m_list)), m_id(other.m_id) {}
  TopologySubscription& operator=(TopologySubscription&& other) noexcept;
  TopologySubscription(const TopologySubscription&) = delete;
  TopologySubscription& operator=(const TopologySubscription&) = delete;
  ~TopologySubscription();

  std::uint64_t id() const { return m_id; }

 private:
  void release();
  std::shared_ptr<detail::SubscriberList> m_list;
  std::uint64_t m_id;
};

class TopologyHub {
 public:
  // Starts the hub thread and the watcher thread running `watcher`.
  // Throws std::system_error ("spawn topology hub thread" / "spawn topology
  // watcher thread") when a thread cannot be created: start-up cannot go
  // on without them.
  static std::unique_ptr<TopologyHub> start(TopologyWatcherBody watcher);
  ~TopologyHub();
  TopologyHub(const TopologyHub&) = delete;
  TopologyHub& operator=(const TopologyHub&) = delete;

  // The subscriber receives every event the hub receives from now on.
  // Ids count from 0.
  TopologySubscription subscribe(DeviceEventSender sender);

 private:
  TopologyHub() = default;
  std::shared_ptr<detail::SubscriberList> m_subscribers = std::make_shared<detail::SubscriberList>();
  std::atomic<std::uint64_t> m_next_id{0};
  std::jthread m_hub;
  std::jthread m_watcher;
};

inline TopologySubscription subscribe_topology(TopologyHub& hub, DeviceEventSender sender) {
  return hub.subscribe(std::move(sender));
}

}  // namespace tavik::audio_engine
