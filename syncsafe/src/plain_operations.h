#pragma once
// One attempt of each file operation, with the test seam's injected faults.

#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/file.h"

namespace tavik::syncsafe::plain {

using Path = std::filesystem::path;

base::IoResult<File> open(const Path& path, int flags, FileOp op);
// Creates or truncates, writes everything, optionally fsyncs, closes.
base::IoResult<void> write_file(const Path& path, std::string_view contents, bool sync);
base::IoResult<std::string> read_file(const Path& path);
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
