#pragma once
// Handing a folder or a web address to the desktop: the program "xdg-open"
// with the target as its one argument, started through posix_spawn with an
// argument vector (never a shell, so no character of the target is
// interpreted), with the standard streams inherited and none of this
// process's other descriptors. The caller does not wait for the program; a
// helper thread reaps it when it ends.
//
// Thread contract: any thread. The test double replaces the program for the
// whole process while it lives.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::platform {

// Starts the program (searched on PATH when the first word has no "/")
// with these arguments and returns once it has started. The error is the
// system's text of why it could not start.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// Opens the target with the desktop's default handler.
std::expected<void, std::string> desktop_open(std::string_view target);

// Test double: while an instance lives, desktop_open starts `program` in
// place of xdg-open. Not nestable.
class ScopedDesktopOpenerForTests {
 public:
  explicit ScopedDesktopOpenerForTests(std::filesystem::path program);
  ~ScopedDesktopOpenerForTests();
  ScopedDesktopOpenerForTests(const ScopedDesktopOpenerForTests&) = delete;
  ScopedDesktopOpenerForTests& operator=(const ScopedDesktopOpenerForTests&) = delete;
};

}  // namespace tavik::platform
