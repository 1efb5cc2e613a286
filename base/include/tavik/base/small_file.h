#pragma once
// Reads a small file whole, such as one of /proc's. A file of /proc can fail
// in the middle of its read (a process that ended after the file was opened
// answers ESRCH), and a stream read through istreambuf_iterator throws on such
// a failure instead of setting an error state: this reads with plain system
// calls and reports any failure as no contents.

#include <filesystem>
#include <optional>
#include <string>

namespace tavik::base {

// The file's bytes; none when it cannot be opened or read to its end.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace tavik::base
