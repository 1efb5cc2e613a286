/*
 * Derives names for this machine from the platform's host name and passes on whether it has a
 * battery. machine_id reduces the name to ASCII letters, digits, '-' and '_', while host_key
 * returns it unchanged.
 */
#include "tavik/foundation/machine.h"

#include "tavik/base/utf8.h"
#include "tavik/platform/battery.h"
#include "tavik/platform/host_name.h"

namespace tavik::foundation {

namespace {
constexpr std::string_view UNKNOWN_MACHINE = "unknown-machine";
}  // namespace

std::string machine_id_from_host(const std::optional<std::string>& host) {
  // Valid UTF-8 is needed below: it gives each non-ASCII character exactly one lead byte, and so
  // exactly one '_'.
  if (!host || host->empty() || !base::is_valid_utf8(*host)) return std::string(UNKNOWN_MACHINE);
  std::string id;
  id.reserve(host->size());
  for (std::size_t i = 0; i < host->size(); ++i) {
    const auto byte = static_cast<unsigned char>((*host)[i]);
    if (byte < 0x80) {
      const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                        byte == '-';
      // "Büro.2" becomes "B_ro_2". Different hosts can share an id: "a.b" and "a_b" both give
      // "a_b".
      id += keep ? static_cast<char>(byte) : '_';
    } else if ((byte & 0xC0) != 0x80) {
      // The lead byte of a multi-byte character stands for the whole
      // character; its continuation bytes add nothing.
      id += '_';
    }
  }
  return id;
}

std::string machine_id() { return machine_id_from_host(platform::host_name()); }

std::string host_key() {
  auto host = platform::host_name();
  // Unlike machine_id_from_host, this passes an empty host name through as it is; only a missing
  // or invalid one gives the fallback.
  if (!host || !base::is_valid_utf8(*host)) return std::string(UNKNOWN_MACHINE);
  return *host;
}

bool has_battery() { return platform::has_battery(); }

}  // namespace tavik::foundation
