/*
 * Asks a mocked logind over the bus connection in m_bus which inhibitors are held, polls that list
 * for a wanted length, and has the mock send PrepareForSleep. Bus errors come back as an empty
 * list or false, not as exceptions.
 */
#include "tavik/system_sleep/testing/logind_mock.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <thread>

namespace tavik::system_sleep::testing {

namespace {

constexpr auto INHIBITOR_WAIT_LIMIT = std::chrono::seconds(15);
constexpr auto INHIBITOR_POLL = std::chrono::milliseconds(20);

}  // namespace

LogindMock::LogindMock() = default;
LogindMock::~LogindMock() = default;

std::vector<Inhibitor> LogindMock::inhibitors() {
  std::vector<Inhibitor> out;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(m_bus.bus(), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply, "") < 0) {
    return out;
  }
  // The reply is one array of structs; reading yields 0 at its end, which stops the loop.
  sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
  const char *what, *who, *why, *mode;
  std::uint32_t uid, pid;
  while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
    // uid and pid are read only to step over the whole struct. The four string pointers belong to
    // the reply and die with its unref.
    out.push_back({what, who, why, mode});
  }
  sd_bus_message_unref(reply);
  return out;
}

bool LogindMock::wait_for_inhibitor_count(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + INHIBITOR_WAIT_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    if (inhibitors().size() == count) return true;
    std::this_thread::sleep_for(INHIBITOR_POLL);
  }
  return false;
}

bool LogindMock::emit_prepare_for_sleep(bool start) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(m_bus.bus(), &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.DBus.Mock", "EmitSignal") < 0) {
    return false;
  }
  int ok = sd_bus_message_append(call, "sss", "org.freedesktop.login1.Manager", "PrepareForSleep", "b");
  // The signal's arguments travel as an array of variants: start == true sends one variant of type
  // b holding 1.
  if (ok >= 0) ok = sd_bus_message_append(call, "av", 1, "b", start ? 1 : 0);
  if (ok >= 0) ok = sd_bus_call(m_bus.bus(), call, 0, nullptr, nullptr);
  sd_bus_message_unref(call);
  return ok >= 0;
}

}  // namespace tavik::system_sleep::testing
