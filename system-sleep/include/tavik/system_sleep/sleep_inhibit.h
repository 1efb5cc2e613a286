#pragma once
// Keeps the computer from going to sleep on its own while a recording runs.
//
// On Linux this is a logind "block" inhibitor for idle actions: the machine
// does not suspend because the user stepped away, but a suspend the user asks
// for still happens (the suspend/resume monitor then lets the recording
// pause). The inhibitor lives exactly as long as the file descriptor logind
// hands out; dropping the guard closes it.
//
// Thread contract: a guard is used by one owner at a time; creating one makes
// a blocking D-Bus call to the system bus (a few milliseconds).

#include <string>
#include <string_view>

namespace tavik::system_sleep {

class SleepInhibitGuard {
 public:
  // An inactive guard with a reason: what sleep_inhibit_begin returns when
  // logind refused or could not be reached.
  explicit SleepInhibitGuard(std::string reason) : m_reason(std::move(reason)) {}
  SleepInhibitGuard(std::string reason, int fd) : m_active(true), m_fd(fd), m_reason(std::move(reason)) {}
  ~SleepInhibitGuard();
  SleepInhibitGuard(SleepInhibitGuard&& other) noexcept;
  SleepInhibitGuard& operator=(SleepInhibitGuard&& other) noexcept;
  SleepInhibitGuard(const SleepInhibitGuard&) = delete;
  SleepInhibitGuard& operator=(const SleepInhibitGuard&) = delete;

  bool active() const { return m_active; }
  const std::string& reason() const { return m_reason; }

  // Releases an active inhibitor now; later calls and the destructor do nothing.
  void release();

 private:
  bool m_active = false;
  int m_fd = -1;
  std::string m_reason;
};

// Takes the inhibitor with the caller's reason ("Tavik is recording").
// Never fails: when logind cannot be asked the guard is inactive and a
// warning is logged; the recording goes on without the inhibition.
SleepInhibitGuard sleep_inhibit_begin(std::string_view reason);

}  // namespace tavik::system_sleep
