#include "tavik/platform/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "tavik/base/io_error.h"

extern char** environ;

namespace tavik::platform {

namespace {

constexpr const char* OPENER = "xdg-open";

struct OpenerOverride {
  std::mutex mutex;
  std::optional<std::filesystem::path> program;
};

OpenerOverride& opener_override() {
  static OpenerOverride slot;
  return slot;
}

std::string opener_program() {
  OpenerOverride& slot = opener_override();
  std::lock_guard lock(slot.mutex);
  return slot.program ? slot.program->string() : std::string(OPENER);
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(base::IoError::from_os(EINVAL).to_string());
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // The child gets the standard streams and nothing else of ours: no
  // session file, socket or lock may outlive us in a browser process.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::unexpected(base::IoError::from_os(failed).to_string());

  // Nobody waits for the program; this short-lived thread collects its exit
  // status so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<void, std::string> desktop_open(std::string_view target) {
  return spawn_detached({opener_program(), std::string(target)});
}

ScopedDesktopOpenerForTests::ScopedDesktopOpenerForTests(std::filesystem::path program) {
  OpenerOverride& slot = opener_override();
  std::lock_guard lock(slot.mutex);
  slot.program = std::move(program);
}

ScopedDesktopOpenerForTests::~ScopedDesktopOpenerForTests() {
  OpenerOverride& slot = opener_override();
  std::lock_guard lock(slot.mutex);
  slot.program.reset();
}

}  // namespace tavik::platform
