/*
 * Runs a private PulseAudio daemon for tests, and the short-lived helper programs that load
 * modules into it or render speech and tones as WAV files. Starting it creates a scratch folder,
 * writes the daemon's script, points the process environment at the folder, spawns the daemon and
 * polls until a connection opens. Everything that follows relies on that order: generated files go
 * into the scratch folder, and pactl finds the daemon through the inherited environment. Every
 * child comes from one spawn helper. Folder, process id and failure text are plain globals without
 * a lock.
 */
#include "tavik/audio_engine/testing/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "pulse_connection.h"
#include "tavik/audio_engine/capture_endpoints.h"

extern char** environ;

namespace tavik::audio_engine::testing {
namespace {

using namespace std::chrono_literals;

// Doubles as the state of the daemon: empty means it runs, other text says why it does not.
std::string g_failure = "the PulseAudio test daemon was not started";
std::filesystem::path g_dir;

// The result points into the strings of `argv`, so it is valid only while they live unchanged. The
// closing null pointer is how the spawned program finds the end of its arguments.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Finds the program through PATH and gives its process id, or -1 when the spawn fails. A negative
// `stdout_fd` discards standard output, an empty `log` discards the errors. The caller must reap
// the child, with waitpid or one of the helpers below.
pid_t spawn_with(const std::vector<std::string>& argv, int stdout_fd, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    // The copy made by dup2 does not inherit close-on-exec, so the child keeps its standard output
    // while the pipe ends that run_program opened with O_CLOEXEC close.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  const std::string err = log.empty() ? std::string("/dev/null") : log.string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  auto args = c_argv(argv);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// -1 whenever there is no daemon to stop or reap.
pid_t g_pid = -1;

std::string fail(std::string why) {
  g_failure = why;
  return why;
}

}  // namespace

std::string start_pulse_daemon() {
  // A writable array, not a string constant, because mkdtemp puts the chosen name in place of the
  // X characters.
  char pattern[] = "/tmp/tavik-pulse-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return fail("cannot create a temporary folder");
  g_dir = pattern;
  const auto runtime = g_dir / "runtime";
  const auto home = g_dir / "home";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(home);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const auto script = g_dir / "daemon.pa";
  std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                        << (runtime / "native").string() << "\n"
                        << "load-module module-null-sink sink_name=speakers rate=48000 "
                           "sink_properties=\"device.description=Speakers device.form_factor=speaker\"\n"
                        << "load-module module-null-sink sink_name=headset rate=48000 "
                           "sink_properties=\"device.description=Headset device.form_factor=headphone\"\n"
                        << "load-module module-remap-source source_name=virtual_mic master=headset.monitor "
                           "source_properties=device.description=VirtualMic\n"
                        << "set-default-sink speakers\n"
                        << "set-default-source virtual_mic\n";
  // The daemon reads its folders from the environment; the test process
  // shares them so that nothing reaches a user's own sound server.
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (runtime / "native").string()).c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Must come after the environment changes above, since the child gets a copy of the environment
  // as it is now. Staying in the foreground keeps this process id that of the daemon itself, which
  // the early-exit check and stop_pulse_daemon need.
  g_pid = spawn_with({"pulseaudio", "-n", "-F", script.string(), "--daemonize=no", "--exit-idle-time=-1", "--system=no",
                      "--use-pid-file=no", "--disallow-exit", "--log-target=stderr"},
                     -1, g_dir / "daemon.log");
  if (g_pid < 0) return fail("pulseaudio could not be started (is it installed?)");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Notices a daemon that died at once instead of waiting out the 10 s. waitpid has reaped it
    // here, so the id is forgotten and stop_pulse_daemon will not signal a process that later gets
    // the same number.
    if (::waitpid(g_pid, &status, WNOHANG) == g_pid) {
      g_pid = -1;
      return fail("pulseaudio exited at start; see its log in " + (g_dir / "daemon.log").string());
    }
    // A running process may not have its socket yet, so only an opened connection counts as
    // started.
    if (pulse::Connection::open("tavik test probe", 500ms)) {
      g_failure.clear();
      return {};
    }
    std::this_thread::sleep_for(50ms);
  }
  return fail("pulseaudio did not answer within 10 s");
}

void stop_pulse_daemon() {
  if (g_pid > 0) stop_program(g_pid);
  g_pid = -1;
  // The folder goes only after a successful start. After a failed one it stays, because the
  // failure text may send the reader to the log inside. This test must precede the reset of
  // g_failure below.
  if (!g_dir.empty() && g_failure.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  }
  g_failure = "the PulseAudio test daemon was not started";
}

const std::string& pulse_daemon_failure() { return g_failure; }
const std::filesystem::path& pulse_scratch_dir() { return g_dir; }
pid_t pulse_daemon_pid() { return g_pid; }

std::optional<CaptureSource> source_named(std::string_view node_name) {
  auto sources = list_capture_sources();
  if (!sources) return std::nullopt;
  for (auto& source : *sources) {
    if (source.node_name == node_name) return source;
  }
  return std::nullopt;
}

pid_t spawn_program(const std::vector<std::string>& argv) { return spawn_with(argv, -1, {}); }

// Gives the exit code, or nothing when the program was ended by a signal, could not be waited for
// or ran past the timeout. In that last case it is stopped and reaped before the return.
std::optional<int> wait_program(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      stop_program(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

void stop_program(pid_t pid) {
  // kill treats 0 and negative ids as process groups or as every process it may signal, so a
  // failed spawn's -1 must not get through.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // 300 waits of 10 ms give the program about 3 s to end on SIGTERM before it is killed. A
  // negative result means there is no such child left to wait for.
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Collects standard output while the program runs, because a full pipe would block the program and
// it would never exit. Only exit code 0 gives the output; any other end gives nothing.
std::optional<std::string> run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn_with(argv, fds[1], {});
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<int> code;
  while (true) {
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // The program may have written between the last read and its exit, so what is left in the
      // pipe is taken before the loop ends.
      while (true) {
        const ssize_t m = ::read(fds[0], buffer, sizeof buffer);
        if (m <= 0) break;
        out.append(buffer, static_cast<std::size_t>(m));
      }
      if (WIFEXITED(status)) code = WEXITSTATUS(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop_program(pid);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::close(fds[0]);
  if (!code || *code != 0) return std::nullopt;
  return out;
}

std::optional<DaemonModule> DaemonModule::load(const std::vector<std::string>& name_and_arguments) {
  std::vector<std::string> argv{"pactl", "load-module"};
  argv.insert(argv.end(), name_and_arguments.begin(), name_and_arguments.end());
  const auto out = run_program(argv);
  if (!out) return std::nullopt;
  // pactl prints the index of the new module: "23\n" becomes "23", which the destructor passes to
  // unload-module.
  const std::string index = out->substr(0, out->find('\n'));
  if (index.empty()) return std::nullopt;
  return DaemonModule(index);
}

DaemonModule::~DaemonModule() {
  if (!m_index.empty()) (void)run_program({"pactl", "unload-module", m_index});
}

std::optional<DaemonModule> load_echo_canceller(const std::string& source_name, const std::string& sink_name,
                                                const std::string& aec_method, const std::string& sink_master) {
  std::vector<std::string> arguments{"module-echo-cancel", "source_master=virtual_mic", "sink_master=" + sink_master,
                                     "source_name=" + source_name, "sink_name=" + sink_name};
  if (aec_method.empty()) {
    // Its gain control would turn the virtual microphone down for every
    // later test of the process.
    arguments.push_back("aec_method=webrtc");
    // No shell is involved, so the inner quotes reach the daemon, where they hold the two settings
    // together as one module argument.
    arguments.push_back("aec_args=\"analog_gain_control=0 digital_gain_control=0\"");
  } else {
    arguments.push_back("aec_method=" + aec_method);
  }
  return DaemonModule::load(arguments);
}

std::filesystem::path make_speech(const std::string& text) {
  // Named by a hash of the text, so asking again for the same text reuses the file instead of
  // synthesizing it anew.
  const auto path = g_dir / fmt::format("speech-{:016x}.wav", std::hash<std::string>{}(text));
  if (!std::filesystem::exists(path)) run_program({"espeak-ng", "-w", path.string(), text});
  return path;
}

std::filesystem::path make_tone(double hz, double seconds, double amplitude) {
  // All three parameters are in the name, so different tones never share a file: 440.5 Hz for 2.5
  // s at 0.5 gives "tone-440.5-2.5-0.5.wav".
  const auto path = g_dir / fmt::format("tone-{}-{}-{}.wav", hz, seconds, amplitude);
  if (!std::filesystem::exists(path)) {
    run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path.string(), "synth", fmt::format("{}", seconds),
                 "sine", fmt::format("{}", hz), "vol", fmt::format("{}", amplitude)});
  }
  return path;
}

}  // namespace tavik::audio_engine::testing
