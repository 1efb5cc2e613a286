#pragma once
// The small part of logind's D-Bus interface this library uses.

#include <expected>
#include <string>
#include <string_view>

struct sd_bus;

namespace tavik::system_sleep::logind {

inline constexpr const char* SERVICE = "org.freedesktop.login1";
inline constexpr const char* PATH = "/org/freedesktop/login1";
inline constexpr const char* MANAGER = "org.freedesktop.login1.Manager";

// A text for a negative sd-bus return value, with the D-Bus error's own
// message when there is one.
std::string error_text(int r, std::string_view what, const char* bus_message = nullptr);

// Opens a new connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS is
// honoured, which is how tests point it at a private bus).
std::expected<sd_bus*, std::string> open_system_bus();

// Calls Manager.Inhibit and returns an owned duplicate of the descriptor.
std::expected<int, std::string> inhibit(sd_bus* bus, const char* what, const char* who,
                                        std::string_view why, const char* mode);

}  // namespace tavik::system_sleep::logind
