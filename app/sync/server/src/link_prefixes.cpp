/*
 * Turns the machine's interface addresses into a sorted list of distinct IPv6 network prefixes and
 * remembers it for LINK_PREFIX_CACHE_TIME. The free functions at the end all go through one
 * process-wide cache, which lists the interfaces again only when a caller finds the list too old.
 */
#include "tavik/sync/server/link_prefixes.h"

#include <algorithm>

namespace tavik::sync {

namespace {

// Copies the bits the prefix covers. For a /60, bytes 0 to 6 are copied whole; byte 7 starts at
// bit 56, so 4 bits remain and the mask keeps its upper half (0xF0).
LinkPrefix masked(const std::array<std::uint8_t, 16>& address, std::uint8_t reported_len) {
  const unsigned kept_bits = std::min<unsigned>(reported_len, 128);
  LinkPrefix prefix;
  prefix.prefix_len = reported_len;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned byte_start = i * 8;
    if (kept_bits >= byte_start + 8) {
      prefix.network[i] = address[i];
    } else if (kept_bits > byte_start) {
      const unsigned bits = kept_bits - byte_start;
      prefix.network[i] = static_cast<std::uint8_t>(address[i] & (0xFFU << (8 - bits)));
    }
  }
  return prefix;
}

}  // namespace

std::vector<LinkPrefix> link_prefixes_of(const std::vector<platform::InterfaceAddress>& addresses) {
  std::vector<LinkPrefix> kept;
  for (const platform::InterfaceAddress& address : addresses) {
    if (!address.up || address.point_to_point || !address.preferred()) continue;
    if (address.family != platform::AddressFamily::Ipv6 || address.prefix_len < MIN_LINK_PREFIX_LEN) continue;
    kept.push_back(masked(address.address, address.prefix_len));
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first. Two addresses in
  // one /64 mask to equal prefixes and leave one entry.
  std::ranges::sort(kept);
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

LinkPrefixCache::LinkPrefixCache(const SyncClock& clock, InterfaceEnumerator enumerate)
    : m_clock(clock), m_enumerate(std::move(enumerate)) {}

std::vector<LinkPrefix> LinkPrefixCache::prefixes() { return *shared_prefixes(); }

std::shared_ptr<const std::vector<LinkPrefix>> LinkPrefixCache::shared_prefixes() {
  // Held during the enumeration too, so callers that arrive together wait for one new list. A list
  // handed out earlier stays alive through its shared_ptr after being replaced.
  std::lock_guard lock(m_mutex);
  const MonotonicTime now = m_clock.monotonic_now();
  // A clock that reads earlier than the list's time also keeps the list.
  if (m_cached && now < m_cached->first + LINK_PREFIX_CACHE_TIME) return m_cached->second;
  auto addresses = m_enumerate();
  auto list = std::make_shared<const std::vector<LinkPrefix>>(addresses ? link_prefixes_of(*addresses)
                                                                        : std::vector<LinkPrefix>{});
  // A failed enumeration is cached as well, as an empty list, until the time runs out.
  m_cached.emplace(now, list);
  return list;
}

namespace {

LinkPrefixCache& process_cache() {
  static LinkPrefixCache cache(system_sync_clock(), [] { return platform::interface_addresses(); });
  return cache;
}

}  // namespace

std::vector<LinkPrefix> local_link_prefixes() { return process_cache().prefixes(); }

std::shared_ptr<const std::vector<LinkPrefix>> shared_local_link_prefixes() { return process_cache().shared_prefixes(); }

}  // namespace tavik::sync
