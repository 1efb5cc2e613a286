/*
 * Takes a logind block inhibitor for idle and wraps its descriptor in a guard that closes it.
 * sleep_inhibit_begin opens a bus connection for this one request and returns an active guard on
 * success, otherwise an inactive one that holds just the reason. Moves hand the descriptor over,
 * so only one guard closes it, and release does the closing for both the destructor and
 * assignment.
 */
#include "tavik/system_sleep/sleep_inhibit.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "log_targets.h"
#include "logind.h"
#include "tavik/base/log.h"

namespace tavik::system_sleep {

namespace {
constexpr const char* TARGET_REQUEST = "system_sleep::inhibit::logind";
}  // namespace

SleepInhibitGuard sleep_inhibit_begin(std::string_view reason) {
  std::string own_reason(reason);
  auto bus = logind::open_system_bus();
  if (!bus) {
    TAVIK_LOG_WARN(log_target::INHIBIT, "sleep inhibitor: inhibitor request failed: {}; sleep inhibition disabled",
                   bus.error());
    return SleepInhibitGuard(std::move(own_reason));
  }
  auto fd = logind::inhibit(*bus, "idle", "Tavik", own_reason, "block");
  // The connection can go before the result is looked at: the inhibitor hangs on the duplicated
  // descriptor, not on the bus.
  sd_bus_flush_close_unref(*bus);
  if (!fd) {
    TAVIK_LOG_WARN(log_target::INHIBIT, "sleep inhibitor: inhibitor request failed: {}; sleep inhibition disabled",
                   fd.error());
    return SleepInhibitGuard(std::move(own_reason));
  }
  TAVIK_LOG_INFO(log_target::INHIBIT, "sleep inhibitor: acquired (logind block inhibitor for idle; reason: {})",
                 own_reason);
  return SleepInhibitGuard(std::move(own_reason), *fd);
}

SleepInhibitGuard::~SleepInhibitGuard() { release(); }

SleepInhibitGuard::SleepInhibitGuard(SleepInhibitGuard&& other) noexcept
    : m_active(std::exchange(other.m_active, false)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_reason(std::move(other.m_reason)) {}

SleepInhibitGuard& SleepInhibitGuard::operator=(SleepInhibitGuard&& other) noexcept {
  if (this != &other) {
    // The inhibitor held so far must be closed before its descriptor is overwritten; the
    // self-assignment check keeps a guard from releasing its own.
    release();
    m_active = std::exchange(other.m_active, false);
    m_fd = std::exchange(other.m_fd, -1);
    m_reason = std::move(other.m_reason);
  }
  return *this;
}

void SleepInhibitGuard::release() {
  // Clearing the flag here makes a second call, or one on a moved-from guard, return before close.
  if (!std::exchange(m_active, false)) return;
  // Closing our descriptor ends the inhibitor; logind notices the hang-up.
  if (::close(std::exchange(m_fd, -1)) != 0) {
    TAVIK_LOG_WARN(TARGET_REQUEST, "sleep inhibitor: closing the inhibitor failed: {}", std::strerror(errno));
  }
  TAVIK_LOG_INFO(log_target::INHIBIT, "sleep inhibitor: released (logind block inhibitor for idle; reason: {})",
                 m_reason);
}

}  // namespace tavik::system_sleep
