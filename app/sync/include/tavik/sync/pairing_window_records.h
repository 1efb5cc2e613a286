#pragma once
// The open pairing window as the page shows it: the text behind the QR code,
// the code for typing by hand, and when the window closes. The device link
// makes the code and both texts; this is their compact form.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "tavik/json/json.h"

namespace tavik::sync {

struct PairingWindowView {
  std::string qr_text;   // what a phone scans
  std::string key_text;  // the pairing code as shown for typing
  std::int64_t expires_unix = 0;  // unix seconds at which the window closes
  bool operator==(const PairingWindowView&) const = default;
};

const json::Record<PairingWindowView>& json_record(json::Tag<PairingWindowView>);

// {"qr_text":…,"key_text":…,"expires_unix":…}
json::Result<std::string> serialize_pairing_window(const PairingWindowView& window);

}  // namespace tavik::sync
