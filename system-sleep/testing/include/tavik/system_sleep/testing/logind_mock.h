#pragma once
// A private D-Bus daemon with python3-dbusmock's logind template on it, for
// the tests of this library. The process's DBUS_SYSTEM_BUS_ADDRESS points at
// the private bus while the object lives, so the code under test talks to
// the mock as it would to the real logind.

#include <sys/types.h>

#include <string>
#include <tuple>
#include <vector>

#include "tavik/testing/temp_dir.h"

struct sd_bus;

namespace tavik::system_sleep::testing {

struct Inhibitor {
  std::string what;
  std::string who;
  std::string why;
  std::string mode;
  bool operator==(const Inhibitor&) const = default;
};

class LogindMock {
 public:
  LogindMock();
  ~LogindMock();
  LogindMock(const LogindMock&) = delete;
  LogindMock& operator=(const LogindMock&) = delete;

  // Empty when the bus and the mock came up; otherwise what went wrong.
  const std::string& failure() const { return m_failure; }

  // The inhibitors logind holds right now.
  std::vector<Inhibitor> inhibitors();
  // Waits (bounded) until the inhibitor list has `count` entries.
  bool wait_for_inhibitor_count(std::size_t count);
  // Emits PrepareForSleep(start) from the mock.
  bool emit_prepare_for_sleep(bool start);

 private:
  bool wait_for_name();

  tavik::testing::TempDir m_dir;
  pid_t m_daemon = -1;
  pid_t m_mock = -1;
  sd_bus* m_bus = nullptr;
  std::string m_failure;
};

}  // namespace tavik::system_sleep::testing
