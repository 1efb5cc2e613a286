#pragma once
// A private D-Bus daemon with one of python3-dbusmock's templates on it
// (logind, bluez5, ...). The process's DBUS_SYSTEM_BUS_ADDRESS points at the
// private bus while the object lives, so the code under test talks to the
// mock as it would to the real service. Tests that cannot start the daemon
// or the mock read why from failure() and skip.

#include <sys/types.h>

#include <string>

#include "tavik/testing/temp_dir.h"

struct sd_bus;

namespace tavik::system_sleep::testing {

class MockSystemBus {
 public:
  // Starts the daemon and `python3 -m dbusmock --system --template
  // <template_name>`, then waits until `bus_name` has an owner.
  MockSystemBus(const std::string& template_name, const char* bus_name);
  ~MockSystemBus();
  MockSystemBus(const MockSystemBus&) = delete;
  MockSystemBus& operator=(const MockSystemBus&) = delete;

  // Empty when the bus and the mock came up; otherwise what went wrong.
  const std::string& failure() const { return m_failure; }
  // The test's own connection to the private bus (none after a failure).
  sd_bus* bus() const { return m_bus; }

 private:
  bool wait_for_name(const char* bus_name);

  tavik::testing::TempDir m_dir;
  pid_t m_daemon = -1;
  pid_t m_mock = -1;
  sd_bus* m_bus = nullptr;
  std::string m_failure;
};

}  // namespace tavik::system_sleep::testing
