/*
 * Extracts the device address from a Bluetooth node name, in upper case with underscores, so that
 * names of different node types for one device compare equal. For example, "bluez_input.0a:1b.0"
 * gives "0A_1B". Names without a known prefix, or with nothing left after it, give no result.
 */
#include "tavik/audio_engine/bt_address.h"

#include <array>

namespace tavik::audio_engine {

std::optional<std::string> bt_address_from_node(std::string_view node_name) {
  static constexpr std::array<std::string_view, 3> PREFIXES = {"bluez_input.", "bluez_output.", "bluez_card."};
  std::string_view rest;
  bool matched = false;
  for (const auto prefix : PREFIXES) {
    if (node_name.starts_with(prefix)) {
      rest = node_name.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;

  // A trailing ".<digits>" is the profile number, not part of the address.
  std::string_view address = rest;
  if (const auto dot = rest.rfind('.'); dot != std::string_view::npos) {
    const std::string_view suffix = rest.substr(dot + 1);
    const bool numeric =
        !suffix.empty() && suffix.find_first_not_of("0123456789") == std::string_view::npos;
    // A suffix that isn't all digits is kept, so "ab_12.x" becomes "AB_12.X".
    if (numeric) address = rest.substr(0, dot);
  }
  if (address.empty()) return std::nullopt;

  std::string out(address);
  for (char& c : out) {
    if (c == ':') {
      c = '_';
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

}  // namespace tavik::audio_engine
