/*
 * Gives the machine's host name, taken from gethostname unless an override is active. The override
 * lives in one process-wide slot that the test scope's constructor fills and its destructor
 * clears, with the slot's mutex held for each access. Since there is a single slot, scopes must
 * not overlap: the first to end switches the override off for both.
 */
#include "tavik/platform/host_name.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace tavik::platform {

namespace {

struct HostNameOverride {
  std::mutex mutex;
  // Kept apart from `name` because nullopt is itself a valid override: it makes host_name report
  // no name instead of asking the system.
  bool active = false;
  std::optional<std::string> name;
};

HostNameOverride& host_name_override() {
  static HostNameOverride slot;
  return slot;
}

std::optional<std::string> system_host_name() {
  // HOST_NAME_MAX is 64 on Linux; the extra byte keeps a terminator even
  // when the name fills the buffer and the system truncates it.
  char buffer[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  std::string name(buffer, ::strnlen(buffer, sizeof buffer));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> host_name() {
  HostNameOverride& slot = host_name_override();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.active) return slot.name;
  }
  return system_host_name();
}

ScopedHostNameForTests::ScopedHostNameForTests(std::optional<std::string> name) {
  HostNameOverride& slot = host_name_override();
  std::lock_guard lock(slot.mutex);
  slot.active = true;
  slot.name = std::move(name);
}

ScopedHostNameForTests::~ScopedHostNameForTests() {
  HostNameOverride& slot = host_name_override();
  std::lock_guard lock(slot.mutex);
  slot.active = false;
  slot.name.reset();
}

}  // namespace tavik::platform
