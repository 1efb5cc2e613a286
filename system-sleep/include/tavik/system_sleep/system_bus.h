#pragma once
// The system bus connection shared by the sd-bus clients of the
// application (logind here, BlueZ in sync): one way to open it and to word
// its errors.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

struct sd_bus;

namespace tavik::system_bus {

// A text for a negative sd-bus return value, with the D-Bus error's own
// message when there is one.
std::string error_text(int r, std::string_view what, const char* bus_message = nullptr);

// Opens a new connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS is
// honoured, which is how tests point it at a private bus). A non-zero
// `call_timeout_usec` replaces sd-bus's default time-out of method calls.
std::expected<sd_bus*, std::string> open(std::uint64_t call_timeout_usec = 0);

}  // namespace tavik::system_bus
