#include "tavik/system_sleep/testing/logind_mock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace tavik::system_sleep::testing {

namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(15);
constexpr auto POLL = std::chrono::milliseconds(20);

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The mock's chatter would only clutter the test output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

LogindMock::LogindMock() {
  const auto socket = m_dir / "bus";
  const auto config = m_dir / "bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
           "</policy></busconfig>\n";
  }
  m_daemon = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()});
  if (m_daemon < 0) {
    m_failure = "dbus-daemon could not be started";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(POLL);
  }
  const std::string address = "unix:path=" + socket.string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  m_mock = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
  if (m_mock < 0) {
    m_failure = "python3-dbusmock could not be started";
    return;
  }
  if (sd_bus_open_system(&m_bus) < 0) {
    m_failure = "cannot connect to the private bus";
    return;
  }
  if (!wait_for_name()) m_failure = "the logind mock did not appear on the bus";
}

LogindMock::~LogindMock() {
  sd_bus_flush_close_unref(m_bus);
  stop(m_mock);
  stop(m_daemon);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool LogindMock::wait_for_name() {
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", "org.freedesktop.login1") >= 0) {
      sd_bus_message_read(reply, "b", &has);
      sd_bus_message_unref(reply);
    }
    if (has != 0) return true;
    std::this_thread::sleep_for(POLL);
  }
  return false;
}

std::vector<Inhibitor> LogindMock::inhibitors() {
  std::vector<Inhibitor> out;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(m_bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply, "") < 0) {
    return out;
  }
  sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
  const char *what, *who, *why, *mode;
  std::uint32_t uid, pid;
  while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
    out.push_back({what, who, why, mode});
  }
  sd_bus_message_unref(reply);
  return out;
}

bool LogindMock::wait_for_inhibitor_count(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    if (inhibitors().size() == count) return true;
    std::this_thread::sleep_for(POLL);
  }
  return false;
}

bool LogindMock::emit_prepare_for_sleep(bool start) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(m_bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.DBus.Mock", "EmitSignal") < 0) {
    return false;
  }
  int ok = sd_bus_message_append(call, "sss", "org.freedesktop.login1.Manager", "PrepareForSleep", "b");
  if (ok >= 0) ok = sd_bus_message_append(call, "av", 1, "b", start ? 1 : 0);
  if (ok >= 0) ok = sd_bus_call(m_bus, call, 0, nullptr, nullptr);
  sd_bus_message_unref(call);
  return ok >= 0;
}

}  // namespace tavik::system_sleep::testing
