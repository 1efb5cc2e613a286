#pragma once
// The small part of logind's D-Bus interface this library uses.

#include <expected>
#include <string>
#include <string_view>

#include "tavik/system_sleep/system_bus.h"

struct sd_bus;

namespace tavik::system_sleep::logind {

inline constexpr const char* SERVICE = "org.freedesktop.login1";
inline constexpr const char* PATH = "/org/freedesktop/login1";
inline constexpr const char* MANAGER = "org.freedesktop.login1.Manager";

using system_bus::error_text;

inline std::expected<sd_bus*, std::string> open_system_bus() { return system_bus::open(); }

// Calls Manager.Inhibit and returns an owned duplicate of the descriptor.
std::expected<int, std::string> inhibit(sd_bus* bus, const char* what, const char* who,
                                        std::string_view why, const char* mode);

}  // namespace tavik::system_sleep::logind
