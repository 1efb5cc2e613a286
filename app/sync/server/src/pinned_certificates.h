#pragma once
// The certificates paired phones pinned, by device id, as the sync listener
// knows them: those of the identity it started with, then of each phone
// that authenticated since; an unpaired phone's is forgotten. A client that
// presents one of them in its TLS handshake has proven it holds that
// phone's key, so its connection counts as a paired phone's from then on.
// (Each request is still checked against the identity itself.)
//
// Thread contract: the listener's network thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sync/sync_identity.h"

namespace tavik::sync {

class PinnedCertificates {
 public:
  explicit PinnedCertificates(const SyncIdentity& identity);

  // The device whose pinned certificate `certificate` is; none for one no
  // phone pinned.
  std::optional<std::string> device_of(std::span<const std::uint8_t> certificate) const;
  void learn(std::string_view device_id, std::span<const std::uint8_t> certificate);
  void forget(std::string_view device_id);

 private:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> m_pinned;
};

}  // namespace tavik::sync
