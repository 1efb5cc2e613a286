#pragma once
// A private D-Bus daemon with python3-dbusmock's logind template on it, for
// the tests of this library. The process's DBUS_SYSTEM_BUS_ADDRESS points at
// the private bus while the object lives, so the code under test talks to
// the mock as it would to the real logind.

#include <string>
#include <vector>

#include "tavik/system_sleep/testing/mock_system_bus.h"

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
  const std::string& failure() const { return m_bus.failure(); }

  // The inhibitors logind holds right now.
  std::vector<Inhibitor> inhibitors();
  // Waits (bounded) until the inhibitor list has `count` entries.
  bool wait_for_inhibitor_count(std::size_t count);
  // Emits PrepareForSleep(start) from the mock.
  bool emit_prepare_for_sleep(bool start);

 private:
  MockSystemBus m_bus{"logind", "org.freedesktop.login1"};
};

}  // namespace tavik::system_sleep::testing
