#pragma once
// The enumerations the settings records share, with their written names
// (the JSON strings) and, for the debug level, the developer names that
// log lines use.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik/providers_http/provider_kind.h"

namespace tavik::foundation {

// The AI provider choice (the providers' own enumeration).
using providers_http::provider_kind_from_name;
using providers_http::provider_kind_name;
using providers_http::PROVIDER_KIND_NAMES;
using providers_http::ProviderKind;

// Whether the far end is removed from the microphone track.
enum class AecModeOverride : std::uint8_t { Auto, Always, Never };
inline constexpr std::array<std::string_view, 3> AEC_MODE_OVERRIDE_NAMES = {"auto", "always", "never"};

// Detail of the logs; read once at start-up.
enum class DebugLevel : std::uint8_t { Off, Basic, Full };
inline constexpr std::array<std::string_view, 3> DEBUG_LEVEL_NAMES = {"off", "basic", "full"};

std::string_view aec_mode_override_name(AecModeOverride mode);
std::string_view debug_level_name(DebugLevel level);

// The developer form of a debug level for log lines: "Off", "Basic", "Full".
std::string_view debug_debug_level(DebugLevel level);

}  // namespace tavik::foundation
