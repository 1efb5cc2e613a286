#pragma once
// The IPv6 networks this machine's own interfaces are attached to: the sync
// server accepts a routable IPv6 peer only from inside one of them. The
// list is cached for 5 seconds on the monotonic clock, since every incoming
// connection asks for it; callers wait for one enumeration instead of each
// running their own.
//
// Thread contract: any thread; each caller gets its own copy, or a shared
// read-only list that stays valid while the caller holds it.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik/platform/network_interfaces.h"
#include "tavik/sync/sync_clock.h"

namespace tavik::sync {

struct LinkPrefix {
  std::array<std::uint8_t, 16> network{};  // every bit after prefix_len cleared
  std::uint8_t prefix_len = 0;             // 48 to 128
  auto operator<=>(const LinkPrefix&) const = default;
};

inline constexpr std::uint8_t MIN_LINK_PREFIX_LEN = 48;
inline constexpr std::chrono::seconds LINK_PREFIX_CACHE_TIME{5};

// The prefixes of the addresses, in order: preferred IPv6 addresses of up,
// not point-to-point interfaces with a prefix length of 48 or more, masked,
// sorted ascending and without duplicates. Pure.
std::vector<LinkPrefix> link_prefixes_of(const std::vector<platform::InterfaceAddress>& addresses);

using InterfaceEnumerator = std::function<std::expected<std::vector<platform::InterfaceAddress>, std::string>()>;

class LinkPrefixCache {
 public:
  LinkPrefixCache(const SyncClock& clock, InterfaceEnumerator enumerate);

  // The cached list while it is younger than 5 seconds, else a fresh one
  // (empty when the enumeration fails; cached all the same).
  std::vector<LinkPrefix> prefixes();
  // The same list without a copy, for the listener's accept path.
  std::shared_ptr<const std::vector<LinkPrefix>> shared_prefixes();

 private:
  const SyncClock& m_clock;
  InterfaceEnumerator m_enumerate;
  std::mutex m_mutex;
  std::optional<std::pair<MonotonicTime, std::shared_ptr<const std::vector<LinkPrefix>>>> m_cached;
};

// The process's list: the system clock and the platform's enumeration.
std::vector<LinkPrefix> local_link_prefixes();
std::shared_ptr<const std::vector<LinkPrefix>> shared_local_link_prefixes();

}  // namespace tavik::sync
