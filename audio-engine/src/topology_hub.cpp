#include "tavik/audio_engine/topology_hub.h"

#include <system_error>

#include "tavik/base/thread_name.h"

namespace tavik::audio_engine {
namespace {

void run_topology_hub(DeviceEventReceiver& events, std::shared_ptr<detail::SubscriberList> subscribers) {
  while (std::optional<DeviceEvent> event = events.recv()) {
    std::lock_guard lock(subscribers->mutex);
    auto& entries = subscribers->entries;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second.send(*event)) {
        ++it;
      } else {
        it = entries.erase(it);
      }
    }
  }
}

}  // namespace

TopologySubscription& TopologySubscription::operator=(TopologySubscription&& other) noexcept {
  if (this != &other) {
    release();
    m_list = std::move(other.m_list);
    m_id = other.m_id;
  }
  return *this;
}

TopologySubscription::~TopologySubscription() { release(); }

void TopologySubscription::release() {
  if (!m_list) return;
  std::vector<DeviceEventSender> dropped;
  {
    std::lock_guard lock(m_list->mutex);
    auto& entries = m_list->entries;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->first == m_id) {
        dropped.push_back(std::move(it->second));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  m_list.reset();
}

std::unique_ptr<TopologyHub> TopologyHub::start(TopologyWatcherBody watcher) {
  std::unique_ptr<TopologyHub> hub(new TopologyHub());
  auto [sender, receiver] = make_device_event_channel();
  try {
    hub->m_watcher = base::start_named_thread(
        TOPOLOGY_WATCH_THREAD,
        [watcher = std::move(watcher), sender = std::move(sender)](std::stop_token stop) mutable {
          watcher(std::move(sender), std::move(stop));
        });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "spawn topology watcher thread");
  }
  // Thread bodies must be copyable; the receiver is shared to get there.
  auto shared_receiver = std::make_shared<DeviceEventReceiver>(std::move(receiver));
  try {
    hub->m_hub = base::start_named_thread(TOPOLOGY_HUB_THREAD,
                                          [receiver = shared_receiver, list = hub->m_subscribers](std::stop_token) {
                                            run_topology_hub(*receiver, list);
                                          });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "spawn topology hub thread");
  }
  return hub;
}

TopologyHub::~TopologyHub() {
  // The watcher ends first and drops its event senders; the hub thread
  // then finds its channel closed and ends too.
  if (m_watcher.joinable()) {
    m_watcher.request_stop();
    m_watcher.join();
  }
  if (m_hub.joinable()) m_hub.join();
}

TopologySubscription TopologyHub::subscribe(DeviceEventSender sender) {
  const std::uint64_t id = m_next_id.fetch_add(1);
  {
    std::lock_guard lock(m_subscribers->mutex);
    m_subscribers->entries.emplace_back(id, std::move(sender));
  }
  return TopologySubscription(m_subscribers, id);
}

}  // namespace tavik::audio_engine
