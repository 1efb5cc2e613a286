#include "worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"

extern char** environ;

namespace tavik::summarize::detail {

namespace {

constexpr std::string_view WORKER_LOG_PREFIX = "tavik-llm:";
constexpr std::size_t READ_BUFFER_BYTES = 8192;

std::string errno_text(int error) { return std::strerror(error); }

// A write to a worker that has exited must come back as EPIPE, not end the
// whole application.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads `fd` to its end line by line: the line feed and a carriage return
// before it are removed; a last line without a line feed is delivered as it
// is. `on_line` returns false to stop early; a read failure is passed as an
// error text and ends the read when `stop_on_error` is set.
void read_lines(int fd, const std::function<bool(std::string_view)>& on_line,
                const std::function<bool(const std::string&)>& on_error) {
  std::array<char, READ_BUFFER_BYTES> buffer{};
  std::string pending;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      if (!on_error(errno_text(errno))) return;
      continue;
    }
    if (got == 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      std::string_view line(pending.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!on_line(line)) return;
      start = end + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) on_line(pending);
}

}  // namespace

void LineChannel::push(std::variant<std::string, ReadError> item) {
  {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
  }
  m_ready.notify_one();
}

void LineChannel::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_ready.notify_all();
}

LineChannel::Item LineChannel::pop_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  if (!m_ready.wait_until(lock, deadline, [this] { return !m_items.empty() || m_closed; })) return TimedOut{};
  if (m_items.empty()) return Closed{};
  auto item = std::move(m_items.front());
  m_items.pop_front();
  if (auto* line = std::get_if<std::string>(&item)) return std::move(*line);
  return std::get<ReadError>(std::move(item));
}

WorkerLogLine worker_log_line(std::string_view line) {
  const auto level = line.starts_with(WORKER_LOG_PREFIX) ? base::LogLevel::Info : base::LogLevel::Debug;
  std::string kept = base::utf8_lossy(line);
  if (kept.size() > WORKER_LOG_LINE_LIMIT) {
    std::size_t cut = WORKER_LOG_LINE_LIMIT;
    // Back up to the start of a character so the cut never splits one.
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept.resize(cut);
  }
  return {level, std::move(kept)};
}

std::expected<std::unique_ptr<WorkerProcess>, std::string> WorkerProcess::spawn(
    const std::filesystem::path& program, const std::vector<std::string>& args, std::chrono::milliseconds stop_wait) {
  ignore_sigpipe_once();
  // Our ends carry close-on-exec so that no other child (another worker, a
  // file manager) inherits them and keeps a pipe open.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    close_all();
    return std::unexpected(errno_text(error));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The worker gets the usual SIGPIPE behaviour back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (spawned != 0) {
    close_all();
    return std::unexpected(errno_text(spawned));
  }

  std::unique_ptr<WorkerProcess> process(new WorkerProcess());
  process->m_pid = pid;
  process->m_stdin = in[1];
  process->m_stop_wait = stop_wait;
  auto channel = process->m_lines;
  const int stdout_fd = out[0];
  const int stderr_fd = err[0];
  process->m_stdout_reader = base::BoundedThread("llm-stdout", [channel, stdout_fd](std::stop_token) {
    read_lines(
        stdout_fd,
        [&](std::string_view line) {
          if (base::is_valid_utf8(line)) {
            channel->push(std::string(line));
          } else {
            channel->push(LineChannel::ReadError{"stream did not contain valid UTF-8"});
          }
          return true;
        },
        [&](const std::string& error) {
          channel->push(LineChannel::ReadError{error});
          return false;
        });
    ::close(stdout_fd);
    channel->close();
  });
  process->m_stderr_reader = base::BoundedThread("llm-stderr", [stderr_fd](std::stop_token) {
    read_lines(
        stderr_fd,
        [](std::string_view line) {
          const auto kept = worker_log_line(line);
          TAVIK_LOG(kept.level, log_target::LOCAL, "{}", kept.text);
          return true;
        },
        [](const std::string&) { return false; });
    ::close(stderr_fd);
  });
  return process;
}

std::expected<void, std::string> WorkerProcess::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(m_stdin, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (wrote == 0) return std::unexpected(std::string("the pipe accepted no bytes"));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

void WorkerProcess::kill() {
  if (m_pid > 0) ::kill(m_pid, SIGKILL);
}

WorkerProcess::~WorkerProcess() {
  kill();
  close_fd(m_stdin);
  const auto deadline = std::chrono::steady_clock::now() + m_stop_wait;
  bool reaped = false;
  for (;;) {
    const pid_t done = ::waitpid(m_pid, nullptr, WNOHANG);
    if (done == m_pid || (done < 0 && errno != EINTR)) {
      reaped = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!reaped) {
    TAVIK_LOG_WARN(log_target::LOCAL, "tavik-llm {} did not end within {} ms of the kill; reaping it later", m_pid,
                   m_stop_wait.count());
    std::thread([pid = m_pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
  // The readers end at the end of their pipes; a pipe kept open by a child
  // of the worker must not hold us here.
  m_stdout_reader.join_for(m_stop_wait);
  m_stderr_reader.join_for(m_stop_wait);
}

}  // namespace tavik::summarize::detail
