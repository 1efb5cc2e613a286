/*
 * Starts a private dbus-daemon on a socket in m_dir, points DBUS_SYSTEM_BUS_ADDRESS at it,
 * connects, and runs a python-dbusmock template there until its name has an owner. The constructor
 * stops at the first stage that fails and leaves the reason in m_failure, so callers check that
 * before using the bus. The destructor ends both processes and clears the variable.
 */
#include "tavik/system_sleep/testing/mock_system_bus.h"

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
#include <vector>

extern char** environ;

namespace tavik::system_sleep::testing {

namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(15);
constexpr auto POLL = std::chrono::milliseconds(20);

// Takes the arguments by value so that argv can point at writable strings that live through the
// call. posix_spawn does not search PATH, so args[0] has to be a full path. Returns -1 on failure.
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
  // A process that was never started must not reach kill: a pid of -1 would signal every process
  // this user may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

MockSystemBus::MockSystemBus(const std::string& template_name, const char* bus_name) {
  const auto socket = m_dir / "bus";
  const auto config = m_dir / "bus.conf";
  {
    // The block closes the stream, so the configuration is fully written before the daemon reads
    // it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
           "</policy></busconfig>\n";
  }
  // With --nofork the daemon stays the direct child, so m_daemon is the pid that stop can signal
  // and reap.
  m_daemon = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()});
  if (m_daemon < 0) {
    m_failure = "dbus-daemon could not be started";
    return;
  }
  // The variable has to be set before the connection is opened and the mock is spawned:
  // sd_bus_open_system reads it, and the mock inherits it through environ.
  const std::string address = "unix:path=" + socket.string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  // The socket file appears when the daemon binds it, a moment before it listens, and a
  // connection in between is refused: connect until the daemon answers, then start the mock.
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (sd_bus_open_system(&m_bus) < 0) {
    m_bus = nullptr;
    if (std::chrono::steady_clock::now() >= deadline) {
      m_failure = "cannot connect to the private bus";
      return;
    }
    std::this_thread::sleep_for(POLL);
  }
  m_mock = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", template_name});
  if (m_mock < 0) {
    m_failure = "python3-dbusmock could not be started";
    return;
  }
  if (!wait_for_name(bus_name)) m_failure = "the " + template_name + " mock did not appear on the bus";
}

// Takes things down in reverse: the connection first, then the mock, then the daemon both depend
// on.
MockSystemBus::~MockSystemBus() {
  sd_bus_flush_close_unref(m_bus);
  stop(m_mock);
  stop(m_daemon);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The daemon itself answers NameHasOwner, so asking works before the mock has connected. A failed
// call leaves `has` at 0 and counts as "not yet".
bool MockSystemBus::wait_for_name(const char* bus_name) {
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", bus_name) >= 0) {
      sd_bus_message_read(reply, "b", &has);
      sd_bus_message_unref(reply);
    }
    if (has != 0) return true;
    std::this_thread::sleep_for(POLL);
  }
  return false;
}

}  // namespace tavik::system_sleep::testing
