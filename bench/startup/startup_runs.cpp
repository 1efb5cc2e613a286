/*
 * Starts a program, watches it until its page has painted, ends it and returns its phases on one
 * clock that begins just before the spawn. A PrivateDisplay has to come first, because it sets
 * DISPLAY in the environment that spawn hands to later children. start_tavik learns the phases
 * from the day logs, which it reads again each round, while start_anchor reads them from a pipe on
 * the child's standard output. Both programs count from their own main, so each function works out
 * the time between spawn and main from a phase it saw itself and adds that to the reported times.
 */
#include "startup_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tavik/foundation/instance_doorbell.h"

extern char** environ;

namespace tavik::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The pause between two rounds of start_tavik; a round also rings and reads the logs, so rounds
// lie further apart than this.
constexpr auto POLL_STEP = std::chrono::milliseconds(2);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts argv with the benchmark's environment; its standard output goes
// to `out` (none: nowhere), its standard error nowhere. -1 when it did not
// start.
pid_t spawn(std::vector<std::string> args, int out = -1) {
  // The pointers lead into args, which is this function's own copy and outlives the spawn call.
  // The closing null ends the list.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicate on standard output does not inherit close-on-exec, so the child keeps it even
  // when `out` itself closes on exec.
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Looks through PATH when the name has no slash, as with Xvfb. It returns an error number
  // instead of setting errno, and environ is read at this moment, so a DISPLAY set earlier reaches
  // the child.
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Ends a process this benchmark started: asked first, then forced.
void end_process(pid_t pid) {
  // A pid of -1 stands for a process that never started. Passed on to kill, it would signal every
  // process this user may signal, and 0 the whole process group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Looks every 20 ms for up to 10 s. SIGKILL cannot be caught, so the waitpid after it may block.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Rings the doorbell once: true when anything answered.
bool ring(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  bool answered = false;
  // While nobody listens yet, connect fails at once and the caller simply tries again in its next
  // round.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::write(fd, "raise\n", 6) == 6) {
    pollfd wait{fd, POLLIN, 0};
    char reply[16];
    // Waits up to 5 s for a reply. A connection closed without one also wakes poll, but read then
    // gives 0 and the ring counts as unanswered.
    answered = ::poll(&wait, 1, 5000) == 1 && ::read(fd, reply, sizeof reply) > 0;
  }
  ::close(fd);
  return answered;
}

// The "start-up:" lines of the day logs in `logs`: each phase with its
// milliseconds since main began, and the kernel's time before main.
struct LoggedPhases {
  Phases since_main;
  std::optional<double> painted;
  std::optional<double> rows;
};
LoggedPhases read_logged_phases(const std::filesystem::path& logs) {
  LoggedPhases found;
  std::error_code ec;
  // Uses the forms that report through ec instead of throwing: before the folder exists, the
  // result is just empty.
  for (std::filesystem::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".log") continue;
    std::ifstream in(it->path());
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("start-up: ");
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + 10);
      // From "start-up: page painted at 412 ms", rest is "page painted at 412 ms" and mark is 12,
      // so the number is read from position 16. Searching from the end keeps a phase name whole if
      // it contains " at " itself. A line still being written lacks the closing " ms" and is
      // skipped until a later read.
      const std::size_t mark = rest.rfind(" at ");
      if (mark == std::string::npos || !rest.ends_with(" ms")) continue;
      const double ms = std::atof(rest.c_str() + mark + 4);
      const std::string phase = rest.substr(0, mark);
      found.since_main.emplace_back(phase, ms);
      if (phase == "page painted") found.painted = ms;
      if (phase == "library rows shown") found.rows = ms;
    }
  }
  return found;
}

}  // namespace

PrivateDisplay::PrivateDisplay() {
  int fds[2];
  // A plain pipe without close-on-exec: Xvfb must inherit the write end under the same number,
  // which it gets as its -displayfd argument.
  if (::pipe(fds) != 0) {
    m_failure = "no pipe for Xvfb";
    return;
  }
  m_pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                 "-noreset"});
  ::close(fds[1]);
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // One read may bring only part of the number, so the newline marks it complete. With this side's
  // write end closed, an Xvfb that exits makes read return 0, which ends the wait early.
  while (m_pid > 0 && !number.ends_with('\n') && Clock::now() < deadline) {
    if (::poll(&wait, 1, 200) != 1) continue;
    char chunk[16];
    const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    number.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  if (!number.ends_with('\n')) {
    m_failure = m_pid > 0 ? "Xvfb did not report its display" : "Xvfb did not start (is it installed?)";
    return;
  }
  // "99\n" becomes "99", and DISPLAY becomes ":99".
  number.pop_back();
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() { end_process(m_pid); }

std::variant<TavikStart, std::string> start_tavik(const std::filesystem::path& tavik,
                                                  const std::filesystem::path& profile, std::chrono::seconds limit) {
  const std::filesystem::path logs = profile / "logs";
  std::error_code ec;
  // Lines left from an earlier start would count as this one's paint and rows and end the wait in
  // the first round.
  std::filesystem::remove_all(logs, ec);
  const auto socket_path = foundation::instance_doorbell_path(profile);
  if (!socket_path) return std::string("no runtime folder for the one-instance socket");

  TavikStart start;
  const auto began = Clock::now();
  const pid_t pid = spawn({tavik.string()});
  if (pid < 0) return "tavik did not start: " + tavik.string();
  bool answered = false;
  std::optional<double> painted;
  std::optional<double> rows;
  LoggedPhases logged;
  std::string failure;
  while (!painted || !rows) {
    if (!answered && ring(*socket_path)) {
      answered = true;
      start.socket_ms = ms_since(began);
    }
    logged = read_logged_phases(logs);
    // Takes the benchmark's own clock at the moment the line was seen, not the number in the log;
    // the two are compared after the loop.
    if (!painted && logged.painted) painted = ms_since(began);
    if (!rows && logged.rows) rows = ms_since(began);
    // Checked before waitpid, so a tavik that logged both phases and then ended still counts as a
    // good start.
    if (painted && rows) break;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      failure = painted ? "tavik ended before its library showed its rows" : "tavik ended before its page painted";
      break;
    }
    if (Clock::now() - began > limit) {
      failure = painted ? "tavik's library showed no rows within the limit" : "tavik's page did not paint within the limit";
      break;
    }
    std::this_thread::sleep_for(POLL_STEP);
  }
  end_process(pid);
  if (!painted || !rows) return failure;
  if (!answered) start.socket_ms = *painted;  // answered no later than the page, since it was never asked after
  // The log's clock begins with main: the benchmark saw the paint noted at
  // `painted`, the log at `logged.painted`, and the difference is the time
  // before main (the loader) plus one poll step at most. The phase seen
  // first is the one its own poll placed more closely.
  const double exec_to_main = std::min(*painted - *logged.painted, *rows - *logged.rows);
  start.painted_ms = exec_to_main + *logged.painted;
  start.rows_ms = exec_to_main + *logged.rows;
  start.phases.emplace_back("main began", exec_to_main);
  for (const auto& [phase, ms] : logged.since_main) {
    start.phases.emplace_back(phase, exec_to_main + ms);
    // Stays 0 when the log has no such line; only the paint and the rows are required.
    if (phase == "main window made") start.window_ms = exec_to_main + ms;
  }
  return start;
}

std::variant<AnchorStart, std::string> start_anchor(const std::filesystem::path& anchor,
                                                    const std::filesystem::path& page,
                                                    const std::filesystem::path& data, std::chrono::seconds limit) {
  int fds[2];
  // Close-on-exec leaves the child only its standard output copy. Once the parent's write end is
  // closed too, the anchor's exit shows as a read of 0.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe for the anchor");
  const auto began = Clock::now();
  const pid_t pid = spawn({anchor.string(), page.string(), data.string()}, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return "the anchor did not start: " + anchor.string();
  }
  std::string text;
  std::optional<double> painted;
  pollfd wait{fds[0], POLLIN, 0};
  while (!painted && Clock::now() - began < limit) {
    if (::poll(&wait, 1, 100) != 1) continue;
    char chunk[256];
    const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    // The closing newline shows that the number is complete; otherwise a chunk ending in
    // "page-painted 4" could be taken for 4 when 412 was on its way.
    if (text.find("phase page-painted ") != std::string::npos && text.ends_with('\n')) painted = ms_since(began);
  }
  ::close(fds[0]);
  // The anchor quits by itself after its paint, but it must still be collected with waitpid; after
  // a timeout this is what stops it.
  end_process(pid);
  if (!painted) return std::string("the anchor's page did not paint within the limit");
  AnchorStart start;
  start.painted_ms = *painted;
  Phases since_main;
  double painted_since_main = 0;
  std::istringstream lines(text);
  for (std::string word, name; lines >> word >> name;) {
    double ms = 0;
    lines >> ms;
    since_main.emplace_back(name, ms);
    if (name == "page-painted") painted_since_main = ms;
  }
  // Example: paint seen at 640 and reported as 600 puts main at 40, so a window-made of 210
  // becomes 250. The anchor prints whole milliseconds, cut off, so this can be up to 1 ms too
  // large.
  const double exec_to_main = *painted - painted_since_main;
  start.phases.emplace_back("main began", exec_to_main);
  for (const auto& [phase, ms] : since_main) {
    start.phases.emplace_back(phase, exec_to_main + ms);
    if (phase == "window-made") start.window_ms = exec_to_main + ms;
  }
  return start;
}

}  // namespace tavik::bench
