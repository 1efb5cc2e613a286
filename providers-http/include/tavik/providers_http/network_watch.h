#pragma once
// Tells when this machine's network may have come back, from the kernel's
// own routing events (rtnetlink; nothing to install, no daemon to ask): a
// default route added, an address of global scope added, or a link other
// than loopback coming up. Events that arrive close together (a link, then
// its address, then its route) are told once, after they settle.
//
//   auto watch = watch_system_network([&] { queue->network_returned(); });
//
// Thread contract: `came_back` runs on the watch's own thread; destroying
// the watch stops that thread and waits for it, so `came_back` is never
// called afterwards.

#include <chrono>
#include <functional>
#include <memory>

namespace tavik::providers_http {

// A subscription to the network's state; it ends when destroyed.
class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
};

using NetworkCameBack = std::function<void()>;

// Starts watching; nothing when the kernel's routing events cannot be
// subscribed to (the queue then tries again only at the next start).
// `settle` is how long the watch waits after an event for more to follow.
std::unique_ptr<NetworkWatch> watch_system_network(NetworkCameBack came_back,
                                                   std::chrono::milliseconds settle = std::chrono::seconds(3));

}  // namespace tavik::providers_http
