#pragma once
// One attempt of each file operation, with the test seam's injected faults.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/file.h"

namespace tavik::syncsafe::plain {

using Path = std::filesystem::path;

base::IoResult<File> open(const Path& path, int flags, FileOp op);
// How far write_file takes the bytes before it closes: left to the system,
// written out to the disk (without a flush of the disk's cache or of the
// file's metadata), or flushed to the disk.
enum class WriteOut { Left, WrittenOut, Flushed };
// Creates or truncates, writes everything, takes it as far as asked, closes.
base::IoResult<void> write_file(const Path& path, std::string_view contents, WriteOut out);
base::IoResult<std::string> read_file(const Path& path);
base::IoResult<std::optional<std::string>> read_file_at_most(const Path& path, std::uint64_t limit);
base::IoResult<void> rename(const Path& from, const Path& to);
base::IoResult<void> rename_no_replace(const Path& from, const Path& to);
base::IoResult<void> exchange(const Path& a, const Path& b);
base::IoResult<void> hard_link(const Path& from, const Path& to);
base::IoResult<void> remove_file(const Path& path);
base::IoResult<void> create_dir_all(const Path& path);
base::IoResult<void> remove_dir_all(const Path& path);
// Flushes the directory holding `path` so a rename survives a power cut.
// Best effort: a failure is logged, the write has already happened.
void sync_parent_dir(const Path& path);

}  // namespace tavik::syncsafe::plain
