/*
 * Opens system bus connections, which the caller must close, and words sd-bus failures, preferring
 * the bus's own message to the errno text.
 */
#include "tavik/system_sleep/system_bus.h"

#include <systemd/sd-bus.h>

#include <cstring>

#include <fmt/format.h>

namespace tavik::system_bus {

std::string error_text(int r, std::string_view what, const char* bus_message) {
  if (bus_message != nullptr && *bus_message != '\0') return fmt::format("{}: {}", what, bus_message);
  // Takes either sign, so a plain errno works too: -13 and 13 both give strerror(13).
  return fmt::format("{}: {}", what, std::strerror(r < 0 ? -r : r));
}

std::expected<sd_bus*, std::string> open(std::uint64_t call_timeout_usec) {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) return std::unexpected(error_text(r, "connect to the system bus"));
  if (call_timeout_usec != 0) (void)sd_bus_set_method_call_timeout(bus, call_timeout_usec);
  return bus;
}

}  // namespace tavik::system_bus
