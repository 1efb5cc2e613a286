// Tavik's programs start on the private runtime folder's loader, with its
// newer C library and C++ runtime, while GTK, PulseAudio and the rest come
// from the system. These tests run in such a program and check what that
// arrangement must keep working: one C library in the process (also after a
// system library with a search path of its own is loaded), name service
// lookups, character set conversion through the system's iconv modules, the
// system's locale data, and child processes that start on the system's own
// loader with nothing of ours in their environment.

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <langinfo.h>
#include <netdb.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

extern char** environ;

namespace {

const std::filesystem::path RUNTIME_LIB = TAVIK_RUNTIME_LIB_DIR;

// The C library's parts and the C++ runtime: exactly one copy of each may
// be mapped, the folder's.
const std::set<std::string> ONE_COPY = {"ld-linux-x86-64.so.2", "libc.so.6",       "libm.so.6",
                                        "libpthread.so.0",      "libdl.so.2",       "libresolv.so.2",
                                        "libstdc++.so.6",       "libgcc_s.so.1"};

// Every file named in ONE_COPY that a maps listing holds, by its real path.
std::set<std::filesystem::path> one_copy_files(std::istream& maps) {
  std::set<std::filesystem::path> found;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::filesystem::path file = line.substr(slash);
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    const std::filesystem::path path = error ? file : real;
    // The real files carry their full version (libstdc++.so.6.0.36).
    for (const auto& name : ONE_COPY) {
      if (path.filename().string().starts_with(name)) found.insert(path);
    }
  }
  return found;
}

std::set<std::filesystem::path> own_one_copy_files() {
  std::ifstream maps("/proc/self/maps");
  return one_copy_files(maps);
}

void expect_all_in_runtime_folder(const std::set<std::filesystem::path>& files) {
  const std::filesystem::path folder = std::filesystem::canonical(RUNTIME_LIB);
  EXPECT_GE(files.size(), 5u);
  for (const auto& file : files) {
    EXPECT_EQ(file.parent_path(), folder) << file << " is mapped from outside the private runtime folder";
  }
}

TEST(PrivateRuntime, TheProcessHoldsOnlyTheFoldersCLibraryAndCppRuntime) {
  expect_all_in_runtime_folder(own_one_copy_files());
}

// PulseAudio's client library has a search path of its own (DT_RUNPATH), so
// the program's search path does not apply to what it needs; the C library
// it needs must be the one already loaded, not the system's.
TEST(PrivateRuntime, SystemLibrariesLoadedLaterShareTheFoldersCLibrary) {
  for (const char* library : {"libpulse.so.0", "libgtk-3.so.0", "libavcodec.so.59"}) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
  }
  expect_all_in_runtime_folder(own_one_copy_files());
}

TEST(PrivateRuntime, NameServiceLookupsAnswer) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(::getaddrinfo("localhost", "7845", &hints, &found), 0);
  ASSERT_NE(found, nullptr);
  ::freeaddrinfo(found);

  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_NE(std::string(user->pw_dir), "");
  EXPECT_NE(::getgrgid(::getgid()), nullptr);
}

// The folder's C library converts through the system's gconv modules (its
// own are not in the folder): one table-driven and one multi-byte module.
TEST(PrivateRuntime, IconvConvertsThroughTheSystemsModules) {
  struct Case {
    const char* charset;
    std::string utf8;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ISO-8859-2", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xA3\xF3" "d\xBC"},
      {"SHIFT_JIS", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
  };
  for (const auto& c : cases) {
    iconv_t cd = ::iconv_open(c.charset, "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << c.charset << ": " << std::strerror(errno);
    std::string in = c.utf8;
    std::array<char, 32> out{};
    char* in_ptr = in.data();
    char* out_ptr = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    EXPECT_NE(::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1)) << c.charset;
    EXPECT_EQ(std::string(out.data(), out.size() - out_left), c.expected) << c.charset;
    ::iconv_close(cd);
  }
}

int run(const std::vector<std::string>& argv, const std::filesystem::path& output = {}) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Locale data is made by the system's localedef (Debian 12's C library);
// the folder's C library reads it as it is.
TEST(PrivateRuntime, LocaleDataMadeByTheSystemIsRead) {
  const tavik::testing::TempDir folder;
  ASSERT_EQ(run({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (folder / "de_DE.UTF-8").string()}), 0);
  tavik::testing::ScopedEnv env;
  env.set("LOCPATH", folder.path().string());
  locale_t german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  ASSERT_NE(german, nullptr) << std::strerror(errno);
  const locale_t previous = ::uselocale(german);
  EXPECT_STREQ(::nl_langinfo(CODESET), "UTF-8");
  EXPECT_STREQ(::nl_langinfo(DAY_1), "Sonntag");
  std::array<char, 16> number{};
  std::snprintf(number.data(), number.size(), "%.2f", 3.5);
  EXPECT_STREQ(number.data(), "3,50");
  ::uselocale(previous);
  ::freelocale(german);
}

// A program we start (xdg-open, ffmpeg, WebKitGTK's helper processes) is the
// system's: it starts on the system's loader with the system's C library,
// and finds nothing of the folder in its environment.
TEST(PrivateRuntime, ChildProcessesStartOnTheSystemsLoader) {
  for (const char* variable : {"LD_LIBRARY_PATH", "LD_PRELOAD", "GCONV_PATH", "LOCPATH"}) {
    EXPECT_EQ(std::getenv(variable), nullptr) << variable;
  }
  const tavik::testing::TempDir folder;
  ASSERT_EQ(run({"/bin/cat", "/proc/self/maps"}, folder / "maps"), 0);
  std::ifstream maps(folder / "maps");
  const auto files = one_copy_files(maps);
  ASSERT_FALSE(files.empty());
  const std::filesystem::path runtime = std::filesystem::canonical(RUNTIME_LIB);
  for (const auto& file : files) {
    EXPECT_NE(file.parent_path(), runtime) << "a system program loaded " << file;
  }
}

}  // namespace
