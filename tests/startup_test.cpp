// Starts the real tavik executable on temporary profiles: the profile's
// folders, the day log and the lock file appear; a second copy on the same
// profile is refused while the first holds it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "tavik/foundation/instance_doorbell.h"
#include "tavik/foundation/logging.h"
#include "tavik/foundation/machine.h"
#include "tavik/foundation/single_instance.h"
#include "tavik/platform/host_name.h"
#include "tavik/testing/temp_dir.h"

namespace {

namespace fd = tavik::foundation;

struct RunResult {
  int exit_code = -1;
  std::string stderr_text;
};

// Where the started program's standard error goes: a pipe, as when it is
// redirected, or a terminal, as when a user starts it from one.
enum class ErrorTo { Pipe, Terminal };

// Runs tavik with exactly the given environment and collects its standard
// error (on a terminal, with the terminal's line ends made plain again).
RunResult run_tavik(const std::map<std::string, std::string>& env, ErrorTo to = ErrorTo::Pipe) {
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int reader = -1;
  int writer = -1;
  if (to == ErrorTo::Pipe) {
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    reader = err_pipe[0];
    writer = err_pipe[1];
  } else {
    reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (reader < 0 || ::grantpt(reader) != 0 || ::unlockpt(reader) != 0) throw std::runtime_error("pty");
    writer = ::open(::ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (writer < 0) throw std::runtime_error("pty side");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writer, STDERR_FILENO);
  std::string exe = TAVIK_EXE;
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  RunResult result;
  if (to == ErrorTo::Pipe) ::close(writer);
  if (spawned != 0) {
    if (to == ErrorTo::Terminal) ::close(writer);
    ::close(reader);
    return result;
  }
  int status = 0;
  if (to == ErrorTo::Terminal) {
    // A terminal's reader sees no end while its other side is open here:
    // the program ends first, then what it wrote is read up to the end.
    ::waitpid(pid, &status, 0);
    ::close(writer);
  }
  char buffer[4096];
  ssize_t n;
  // A terminal whose last writer closed answers EIO in place of an end.
  while ((n = ::read(reader, buffer, sizeof buffer)) > 0) result.stderr_text.append(buffer, static_cast<std::size_t>(n));
  ::close(reader);
  if (to == ErrorTo::Pipe) ::waitpid(pid, &status, 0);
  std::erase(result.stderr_text, '\r');
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The one day file in the logs folder (a run may straddle midnight, but
// these runs take milliseconds; a second file would show up as a failure).
std::filesystem::path day_log(const std::filesystem::path& logs) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) files.push_back(entry.path());
  if (files.size() != 1) throw std::runtime_error("expected one log file");
  return files.front();
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// These runs have no display: start-up goes all the way to the hand-over to
// the application shell, which says so and stops as a fatal start-up failure.
constexpr int NO_DISPLAY_EXIT = 101;
const std::string NO_DISPLAY_LINE =
    "tavik: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
// Start-up names the web view's compositor on standard error before anything
// else; these runs set none of WebKit's switches.
const std::string COMPOSITOR_LINE = "[startup] webkit compositor: hardware (dmabuf/GBM, WebKit-default)\n";

const std::string REFUSAL_LINE =
    "Tavik is already running for this profile \xE2\x80\x94 close the other window first.\n";
const std::string BROUGHT_FORWARD_LINE =
    "Tavik is already running for this profile \xE2\x80\x94 its window was brought forward.\n";

class StartupTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", (m_root / "home").string()},
            {"XDG_CONFIG_HOME", (m_root / "config").string()},
            {"XDG_DATA_HOME", (m_root / "data").string()},
            {"TAVIK_PROFILE_DIR", profile().string()},
            {"TZ", "UTC0"}};
  }
  std::filesystem::path profile() const { return m_root / "p"; }

  tavik::testing::TempDir m_root;
};

TEST_F(StartupTest, FirstStartCreatesTheProfileTheDayLogAndTheLockFile) {
  const RunResult run = run_tavik(env());
  ASSERT_EQ(run.exit_code, NO_DISPLAY_EXIT) << run.stderr_text;
  EXPECT_TRUE(std::filesystem::is_directory(profile() / "sessions"));
  const std::filesystem::path log = day_log(profile() / "logs");
  EXPECT_TRUE(log.filename().string().starts_with("tavik-" + fd::machine_log_tag(tavik::platform::host_name()) + "-"));
  const std::string text = read_file(log);
  EXPECT_NE(text.find("[INFO  tavik_app] tavik profile: " + profile().string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO  tavik_app] logging: file=" + log.string() + " level=Off verbose=false\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[INFO  tavik_app] === tavik telemetry ===\n"), std::string::npos) << text;
  // The lock file names the process that ran, in plain decimal.
  const auto pid = fd::parse_lock_pid(read_file(profile() / "tavik.lock"));
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(read_file(profile() / "tavik.lock"), std::to_string(*pid));
  EXPECT_EQ(run.stderr_text, COMPOSITOR_LINE + NO_DISPLAY_LINE);
}

// From a terminal the user reads the start's own words, not a diagnostic of
// the web view's compositor before them.
TEST_F(StartupTest, AStartFromATerminalSaysOnlyItsOwnWords) {
  auto environment = env();
  environment["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  const RunResult run = run_tavik(environment, ErrorTo::Terminal);
  ASSERT_EQ(run.exit_code, NO_DISPLAY_EXIT) << run.stderr_text;
  EXPECT_EQ(run.stderr_text, NO_DISPLAY_LINE);
}

// Folders and files under `root` that anyone but the user can reach.
std::vector<std::string> open_to_others(const std::filesystem::path& root) {
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 077) != 0) {
      open.push_back(entry.path().string());
    }
  }
  return open;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST_F(StartupTest, AFreshProfileIsTheUsersAloneWhateverTheMask) {
  const mode_t saved = ::umask(002);
  const RunResult run = run_tavik(env());
  ::umask(saved);
  ASSERT_EQ(run.exit_code, NO_DISPLAY_EXIT) << run.stderr_text;
  EXPECT_EQ(mode_of(profile()), 0700u);
  EXPECT_EQ(open_to_others(profile()), std::vector<std::string>{});
  EXPECT_EQ(read_file(day_log(profile() / "logs")).find("open to other users"), std::string::npos);
}

TEST_F(StartupTest, AnOpenProfileAndConfigurationFolderAreClosedAndSaidOnce) {
  const std::filesystem::path config = m_root / "config" / "tavik";
  std::filesystem::create_directories(profile() / "sessions" / "s1");
  std::filesystem::create_directories(config);
  const std::vector<std::filesystem::path> private_files = {
      profile() / "keys.vault.json", profile() / "keys.vault.kind", profile() / "content.0123456789abcdef.vault.json",
      profile() / "settings.json", config / "eula.json"};
  for (const auto& file : private_files) std::ofstream(file) << "{}";
  std::ofstream(profile() / "sessions" / "s1" / "manifest.json") << "{}";
  for (const auto& folder : {profile(), profile() / "sessions", config}) ::chmod(folder.c_str(), 0755);
  for (const auto& file : private_files) ::chmod(file.c_str(), 0644);
  ::chmod((profile() / "sessions" / "s1" / "manifest.json").c_str(), 0644);

  ASSERT_EQ(run_tavik(env()).exit_code, NO_DISPLAY_EXIT);
  EXPECT_EQ(mode_of(profile()), 0700u);
  EXPECT_EQ(mode_of(config), 0700u);
  for (const auto& file : private_files) EXPECT_EQ(mode_of(file), 0600u) << file;
  // Inside the closed folder the rest stays as it was.
  EXPECT_EQ(mode_of(profile() / "sessions" / "s1" / "manifest.json"), 0644u);
  const std::string first = read_file(day_log(profile() / "logs"));
  EXPECT_NE(first.find("[WARN  permissions] the profile folder " + profile().string() +
                       " was open to other users; closed it and its key and settings files to this user\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("[WARN  permissions] the configuration folder " + config.string() + " was open to other users"),
            std::string::npos)
      << first;

  ASSERT_EQ(run_tavik(env()).exit_code, NO_DISPLAY_EXIT);
  EXPECT_EQ(count(read_file(day_log(profile() / "logs")), "was open to other users"), 2u);
}

TEST_F(StartupTest, SecondCopyIsRefusedWhileTheFirstHoldsTheProfile) {
  ASSERT_EQ(run_tavik(env()).exit_code, NO_DISPLAY_EXIT);
  // A running copy: a child that holds the profile's lock until released.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const char answer = fd::single_instance_lock(profile()) ? 'h' : 'f';
    if (answer == 'f') fd::write_instance_lock(profile());
    (void)!::write(ready[1], &answer, 1);
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char answer = '?';
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'f');

  const RunResult refused = run_tavik(env());
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);

  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stderr_text.find(REFUSAL_LINE), std::string::npos) << refused.stderr_text;
  EXPECT_EQ(read_file(profile() / "tavik.lock"), std::to_string(holder));
  const std::string text = read_file(day_log(profile() / "logs"));
  EXPECT_NE(text.find("[ERROR tavik_app] another tavik instance is already running for this profile (" +
                      profile().string() + "); refusing to start a second copy"),
            std::string::npos)
      << text;
  EXPECT_EQ(count(text, "=== tavik telemetry ==="), 1u) << text;

  // Once the holder is gone its file is taken over.
  const RunResult after = run_tavik(env());
  EXPECT_EQ(after.exit_code, NO_DISPLAY_EXIT) << after.stderr_text;
  EXPECT_EQ(count(read_file(day_log(profile() / "logs")), "=== tavik telemetry ==="), 2u);
}

// A running copy that answers the second start's doorbell by bringing its
// window forward: the terminal hears that, not the advice to close it.
TEST_F(StartupTest, ASecondStartSaysTheRunningCopysWindowWasBroughtForward) {
  const std::filesystem::path runtime = m_root / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(profile());
  ::chmod(runtime.c_str(), 0700);
  // A profile only this user can open, as the first start leaves it: start-up
  // has nothing to close.
  ::chmod(profile().c_str(), 0700);
  auto environment = env();
  environment["XDG_RUNTIME_DIR"] = runtime.string();
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    char answer = 'f';
    std::unique_ptr<fd::InstanceDoorbell> doorbell;
    if (!fd::single_instance_lock(profile())) {
      fd::write_instance_lock(profile());
      doorbell = fd::InstanceDoorbell::listen(profile(), [](std::string_view) { return true; });
      if (doorbell) answer = 'd';
    }
    (void)!::write(ready[1], &answer, 1);
    char byte;
    (void)!::read(release[0], &byte, 1);
    doorbell.reset();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char answer = '?';
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);

  const RunResult refused = run_tavik(environment);
  const RunResult on_terminal = run_tavik(environment, ErrorTo::Terminal);
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);

  ASSERT_EQ(answer, 'd') << "the holder could not listen on its doorbell";
  EXPECT_EQ(refused.exit_code, 1);
  // One line, the one that is true: no advice to close anything; the
  // compositor's diagnostic only where standard error was redirected.
  EXPECT_EQ(refused.stderr_text, COMPOSITOR_LINE + BROUGHT_FORWARD_LINE);
  EXPECT_EQ(on_terminal.exit_code, 1);
  EXPECT_EQ(on_terminal.stderr_text, BROUGHT_FORWARD_LINE);
  const std::string text = read_file(day_log(profile() / "logs"));
  EXPECT_NE(text.find("[INFO  tavik_app] another tavik instance is already running for this profile (" +
                      profile().string() + "); its window was brought forward\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Close the other instance first."), std::string::npos) << text;
}

TEST_F(StartupTest, MicrophoneLevelsLeftByACrashedRunAreTakenUpAtStartAndKeptUntilTheServerAnswers) {
  // A crashed run lowered and muted a microphone; this start has no audio
  // server to put it back on, so the record must survive for the next one.
  std::filesystem::create_directories(profile());
  const std::filesystem::path record = profile() / ("mic-levels." + fd::machine_id());
  const std::string text = "alsa_input.usb-mic\t0.7\tmuted\n";
  std::ofstream(record) << text;
  auto environment = env();
  environment["PULSE_SERVER"] = "unix:" + (m_root / "no-audio-server").string();
  const RunResult run = run_tavik(environment);
  ASSERT_EQ(run.exit_code, NO_DISPLAY_EXIT) << run.stderr_text;
  EXPECT_EQ(read_file(record), text);
  EXPECT_NE(run.stderr_text.find("microphone levels left changed by the last run wait for the audio server"),
            std::string::npos)
      << run.stderr_text;
}

TEST_F(StartupTest, RelativeBootstrapFolderIsRefusedAndTheDefaultProfileUsed) {
  auto environment = env();
  environment.erase("TAVIK_PROFILE_DIR");
  std::filesystem::create_directories(m_root / "config" / "tavik");
  std::ofstream(m_root / "config" / "tavik" / "bootstrap.json") << R"({"schema_version": 1, "profile_dir": "rel/p"})";
  const RunResult run = run_tavik(environment);
  ASSERT_EQ(run.exit_code, NO_DISPLAY_EXIT) << run.stderr_text;
  const std::filesystem::path fallback = m_root / "data" / "tavik";
  EXPECT_TRUE(std::filesystem::is_directory(fallback / "sessions"));
  EXPECT_NE(run.stderr_text.find("[WARN tavik_app] profile: the chosen profile folder was not used (bootstrap.json "
                                 "names the relative profile folder \"rel/p\"; an absolute path is required); using " +
                                 fallback.string()),
            std::string::npos)
      << run.stderr_text;
}

TEST_F(StartupTest, UnwritableLogsFolderStillStartsWithoutALog) {
  std::filesystem::create_directories(profile());
  std::ofstream(profile() / "logs") << "a file where the logs folder belongs";
  const RunResult run = run_tavik(env());
  EXPECT_EQ(run.exit_code, NO_DISPLAY_EXIT);
  EXPECT_TRUE(run.stderr_text.starts_with(COMPOSITOR_LINE + "logging init failed: create logs dir: "))
      << run.stderr_text;
  EXPECT_TRUE(std::filesystem::exists(profile() / "tavik.lock"));
}

TEST_F(StartupTest, DebugLevelFromThisMachinesSettingsMakesTheLogVerbose) {
  std::filesystem::create_directories(profile());
  // The machine file carries the machine id; the older single-machine key
  // in settings.json reaches the same record without naming the host.
  std::ofstream(profile() / "settings.json") << R"({"debug_level": "full"})";
  const RunResult run = run_tavik(env());
  ASSERT_EQ(run.exit_code, NO_DISPLAY_EXIT) << run.stderr_text;
  const std::filesystem::path log = day_log(profile() / "logs");
  const std::string text = read_file(log);
  EXPECT_NE(text.find("logging: file=" + log.string() + " level=Full verbose=true\n"), std::string::npos);
  // With the verbose log the perf sampler starts after the single-instance
  // guard and before the banner, which names the back end live Whisper
  // runs on.
  const auto sampler = text.find("] perf sampler: started (every 10s while recording; salted-hash process ids; "
                                 "whisper rtf/backlog)\n");
  const auto banner = text.find("] === tavik telemetry ===\n");
  ASSERT_NE(sampler, std::string::npos) << text;
  ASSERT_NE(banner, std::string::npos) << text;
  EXPECT_LT(sampler, banner) << text;
  EXPECT_NE(text.find(" whisper_backend="), std::string::npos) << text;
}

}  // namespace
