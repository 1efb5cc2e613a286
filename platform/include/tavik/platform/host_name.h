#pragma once
// The computer's host name, as gethostname reports it: the bytes exactly as
// the system holds them (any case, dots, possibly not UTF-8).
//
// Thread contract: any thread. The test double replaces the answer for the
// whole process while it lives.

#include <optional>
#include <string>

namespace tavik::platform {

// The host name, or nothing when the system gives none (a failure or an
// empty name).
std::optional<std::string> host_name();

// Test double: while an instance lives, host_name() answers `name`
// (nothing stands for a system without a readable host name). Not nestable.
class ScopedHostNameForTests {
 public:
  explicit ScopedHostNameForTests(std::optional<std::string> name);
  ~ScopedHostNameForTests();
  ScopedHostNameForTests(const ScopedHostNameForTests&) = delete;
  ScopedHostNameForTests& operator=(const ScopedHostNameForTests&) = delete;
};

}  // namespace tavik::platform
