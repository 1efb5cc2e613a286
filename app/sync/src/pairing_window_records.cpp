/*
 * Writes the view of an open pairing window as compact JSON.
 */
#include "tavik/sync/pairing_window_records.h"

namespace tavik::sync {

// All three members are written under fixed names, so whoever shows the window can count on
// finding the QR text, the key text and the expiry together.
const json::Record<PairingWindowView>& json_record(json::Tag<PairingWindowView>) {
  static const json::Record<PairingWindowView> record(
      "PairingWindowView", {
                               json::field<&PairingWindowView::qr_text>("qr_text"),
                               json::field<&PairingWindowView::key_text>("key_text"),
                               json::field<&PairingWindowView::expires_unix>("expires_unix"),
                           });
  return record;
}

json::Result<std::string> serialize_pairing_window(const PairingWindowView& window) {
  return json::write(window, json::Style::Compact);
}

}  // namespace tavik::sync
