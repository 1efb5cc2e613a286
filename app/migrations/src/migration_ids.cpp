/*
 * Builds the ids of per-machine migrations by putting the host name straight after a prefix, with
 * UNKNOWN_MACHINE standing in for a host name that is missing, empty or not valid UTF-8.
 */
#include "tavik/migrations/migration_ids.h"

#include "tavik/base/utf8.h"
#include "tavik/platform/host_name.h"

namespace tavik::migrations::ids {

std::string migration_host_name() {
  auto host = platform::host_name();
  if (!host || host->empty() || !base::is_valid_utf8(*host)) return std::string(UNKNOWN_MACHINE);
  return std::move(*host);
}

std::string per_machine_id(std::string_view prefix, std::string_view host) {
  std::string id(prefix);
  id += host;
  return id;
}

}  // namespace tavik::migrations::ids
