/*
 * Runs a given program with `--probe` as a child process and turns what it prints into a Probe or
 * an error text. run_builtin_probe spawns the child, lets two reader threads empty its stdout and
 * stderr, and polls for its exit until the deadline. Only after a clean exit does the collected
 * stdout go to read_probe_output, which parses the last non-blank line as JSON. Capability and the
 * device text are then worked out from the Probe alone, without another run.
 */
#include "tavik/assistants/builtin_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "tavik/base/bounded_thread.h"
#include "tavik/base/utf8.h"
#include "tavik/json/json.h"

extern char** environ;

namespace tavik::assistants {

const json::Record<Probe>& json_record(json::Tag<Probe>) {
  static const json::Record<Probe> record("Probe", {
                                                       json::field<&Probe::devices>("devices"),
                                                       json::field<&Probe::ram_bytes>("ram_bytes"),
                                                   });
  return record;
}

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);

// An empty line counts as blank too, since the search finds nothing in it.
bool blank_line(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Reads a pipe to its end into `out`; a read error ends it quietly.
base::BoundedThread drain(std::string name, int fd, std::shared_ptr<std::string> out) {
  // The thread owns `fd` and closes it at the end. It shares `out`, so a reader that outlives
  // run_builtin_probe still writes into live memory. The text is stored in one go after the last
  // read, so `*out` may be read only once the thread has returned. The stop token is not looked
  // at: only end of file or a read error ends the loop.
  return base::BoundedThread(std::move(name), [fd, out](std::stop_token) {
    std::array<char, 8192> buffer{};
    std::string bytes;
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    *out = base::utf8_lossy(bytes);
  });
}

std::string exit_status(int status) {
  // The signal case comes first because WEXITSTATUS has a meaning only for a process that exited
  // by itself. A child ended by SIGKILL gives "signal: 9", one that returned 3 gives "exit code:
  // 3".
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  const std::int32_t code = WEXITSTATUS(status);
  return fmt::format("exit code: {}", code);
}

}  // namespace

std::expected<Probe, std::string> read_probe_output(std::string_view standard_output) {
  std::string_view last;
  std::size_t start = 0;
  while (start < standard_output.size()) {
    std::size_t end = standard_output.find('\n', start);
    // The last line may lack a line feed. `end` is then the size, and `start` becomes size + 1,
    // which ends the loop.
    if (end == std::string_view::npos) end = standard_output.size();
    std::string_view line = standard_output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines never replace `last`, so for "loading\n{...}\n\n" the JSON line is kept, and an
    // empty `last` means that there was no text at all.
    if (!blank_line(line)) last = line;
    start = end + 1;
  }
  if (last.empty()) return std::unexpected(std::string("probe printed nothing"));
  auto probe = json::read<Probe>(last);
  if (!probe) return std::unexpected("probe output: " + probe.error().to_string());
  return std::move(*probe);
}

BuiltinCapability capability_of(const Probe& probe) {
  for (const auto& device : probe.devices) {
    // One GPU has to reach the minimum alone, and exactly the minimum is enough. Memory of several
    // devices is not added up.
    if (device.kind == "gpu" && device.memory_bytes >= BUILTIN_GPU_MIN_BYTES) return BuiltinCapability::Fast;
  }
  return BuiltinCapability::Unsupported;
}

std::string describe_devices(const Probe& probe) {
  std::string text = "[";
  for (const auto& device : probe.devices) {
    // The text starts with the bracket, so a size of 1 means that no device has been written yet
    // and no comma is due.
    if (text.size() > 1) text += ", ";
    text += fmt::format("\"{} {} {} {}B\"", device.kind, device.name, device.backend, device.memory_bytes);
  }
  return text + "]";
}

std::expected<Probe, std::string> run_builtin_probe(const std::filesystem::path& program,
                                                    std::chrono::milliseconds deadline) {
  // -1 marks an end that was never opened, so the error path closes only the first pair when the
  // second pipe2 fails.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    // Saved before the close calls, which may change errno.
    const int error = errno;
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return std::unexpected(fmt::format("probe: {}", std::strerror(error)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps its stdout and
  // stderr while the original pipe ends close in it.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string program_text = program.string();
  std::string flag = "--probe";
  char* argv[] = {program_text.data(), flag.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  // The parent has to close its write ends after the spawn: a reader sees end of file only when no
  // write end is open any more.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, so the message is made from `spawned` and not
  // from errno.
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(fmt::format("probe: {}", std::strerror(spawned)));
  }

  auto stdout_text = std::make_shared<std::string>();
  auto stderr_text = std::make_shared<std::string>();
  // Both readers start before the wait. A child that filled a pipe nobody reads would block in its
  // write and never exit.
  auto stdout_reader = drain("probe-stdout", out[0], stdout_text);
  auto stderr_reader = drain("probe-stderr", err[0], stderr_text);
  const auto give_up_at = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // An interrupted wait is no failure: it goes on to the deadline check and is tried again.
    if (done < 0 && errno != EINTR) {
      const int error = errno;
      stdout_reader.join_for(std::chrono::milliseconds(0));
      stderr_reader.join_for(std::chrono::milliseconds(0));
      return std::unexpected(fmt::format("probe: {}", std::strerror(error)));
    }
    // Exit is tested before the deadline, so a child found finished late still counts. Otherwise
    // it is killed, and the blocking waitpid collects it so that no zombie stays behind.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      // A child of the probe may hold the pipes open: the readers end
      // by themselves.
      stdout_reader.join_for(std::chrono::milliseconds(0));
      stderr_reader.join_for(std::chrono::milliseconds(0));
      // Whole seconds, rounded down: a deadline of 1500 ms is reported as 1 s.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
      return std::unexpected(fmt::format("probe gave up after {} s", seconds));
    }
    // Sleeps for the poll interval or for the time left, whichever is shorter. The cast rounds
    // down, so 1 ms is added to wake past the deadline: 30.7 ms left becomes a sleep of 31 ms.
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        POLL_INTERVAL, std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at - std::chrono::steady_clock::now()) +
                           std::chrono::milliseconds(1)));
  }
  const bool out_read = stdout_reader.join_for(base::BoundedThread::DEFAULT_JOIN_LIMIT) == base::BoundedThread::End::Returned;
  const bool err_read = stderr_reader.join_for(base::BoundedThread::DEFAULT_JOIN_LIMIT) == base::BoundedThread::End::Returned;
  // The text is touched only if its reader returned, since a running one may still write it. An
  // unfinished stdout reader counts as no output, which read_probe_output reports as an error.
  const std::string standard_output = out_read ? *stdout_text : std::string();
  const std::string standard_error = err_read ? *stderr_text : std::string();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(fmt::format("probe exited {}: {}", exit_status(status), standard_error));
  }
  return read_probe_output(standard_output);
}

}  // namespace tavik::assistants
