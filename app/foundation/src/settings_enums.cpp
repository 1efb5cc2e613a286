/*
 * Gives the settings enums their text names. Two functions use the enum's number as a table index,
 * so the tables must keep the enum's order.
 */
#include "tavik/foundation/settings_enums.h"

namespace tavik::foundation {

std::string_view aec_mode_override_name(AecModeOverride mode) {
  return AEC_MODE_OVERRIDE_NAMES[static_cast<std::size_t>(mode)];
}

std::string_view debug_level_name(DebugLevel level) { return DEBUG_LEVEL_NAMES[static_cast<std::size_t>(level)]; }

// A number outside the enum gives "Off" here.
std::string_view debug_debug_level(DebugLevel level) {
  switch (level) {
    case DebugLevel::Off: return "Off";
    case DebugLevel::Basic: return "Basic";
    case DebugLevel::Full: return "Full";
  }
  return "Off";
}

}  // namespace tavik::foundation
