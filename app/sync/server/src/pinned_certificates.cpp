/*
 * Maps device ids to certificate bytes and finds a device by comparing a presented certificate
 * with each stored one, byte for byte.
 */
#include "pinned_certificates.h"

#include <algorithm>

#include "tavik/base/base64.h"

namespace tavik::sync {

PinnedCertificates::PinnedCertificates(const SyncIdentity& identity) {
  for (const PairedPhone& phone : identity.paired) {
    // A phone whose stored text does not decode is left out, and `device_of` cannot find it until
    // `learn` adds it.
    if (auto pinned = base::base64_decode(phone.tls_cert_der_b64)) m_pinned[phone.device_id] = std::move(*pinned);
  }
}

std::optional<std::string> PinnedCertificates::device_of(std::span<const std::uint8_t> certificate) const {
  for (const auto& [device, pinned] : m_pinned) {
    if (std::ranges::equal(pinned, certificate)) return device;
  }
  return std::nullopt;
}

void PinnedCertificates::learn(std::string_view device_id, std::span<const std::uint8_t> certificate) {
  // Replaces the certificate the device had before.
  m_pinned.insert_or_assign(std::string(device_id), std::vector<std::uint8_t>(certificate.begin(), certificate.end()));
}

void PinnedCertificates::forget(std::string_view device_id) {
  if (const auto at = m_pinned.find(device_id); at != m_pinned.end()) m_pinned.erase(at);
}

}  // namespace tavik::sync
