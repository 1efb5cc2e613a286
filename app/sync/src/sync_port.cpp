#include "tavik/sync/sync_port.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

namespace {

std::uint16_t port_from_environment() {
  const char* text = std::getenv("TAVIK_SYNC_PORT");
  if (text == nullptr) return SYNC_PORT;
  unsigned value = 0;
  const char* end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, value);
  if (error != std::errc() || last != end || value == 0 || value > 65535) return SYNC_PORT;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t sync_port() {
  static const std::uint16_t port = port_from_environment();
  return port;
}

}  // namespace tavik::sync
