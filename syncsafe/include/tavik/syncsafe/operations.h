#pragma once
// The application's file operations, each one plain operation run under
// the retry loop (retry.h). Every operation blocks its caller and returns
// the error of the attempt that ended it, unchanged; none logs a failure.
//
// Paths that are not valid UTF-8 are refused with an invalid-argument
// error: the profile only ever holds names the application made, and a
// name that cannot be shown in the interface or a log is a fault upstream.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/syncsafe/file.h"

namespace tavik::syncsafe {

using Path = std::filesystem::path;

// A fresh sibling of the target: "<name>.tmp.<pid>.<counter>".
Path syncsafe_temp_path(const Path& target);

// Writes a temporary sibling (flushed to disk), renames it over the target
// and flushes the directory, so a reader sees the old or the new content
// and a power cut never leaves an empty file. On failure the temporary file
// is removed and the target keeps its old content.
base::IoResult<void> syncsafe_write_atomic(const Path& target, std::string_view contents);
// The same write; kept as its own name for callers that ask for durability.
base::IoResult<void> syncsafe_write_durable(const Path& target, std::string_view contents);
// The same replacement without a flush of its own, for a small record that
// goes with a write the caller flushes next on the same file system: the
// temporary file's bytes are written out to the disk (not flushed from the
// disk's cache) before the rename, so the journal commit that the caller's
// flush forces carries the rename with the bytes already behind it. A
// reader sees the old or the new content; until some flush on the file
// system, a power cut may bring back the old.
base::IoResult<void> syncsafe_write_atomic_before_flush(const Path& target, std::string_view contents);
// Creates or truncates the file and writes the bytes in place.
base::IoResult<void> syncsafe_write(const Path& path, std::string_view contents);
// The whole content of the file.
base::IoResult<std::string> syncsafe_read(const Path& path);
// The whole content when the file holds at most `limit` bytes; none when it
// holds more, of which no more than `limit` + 1 bytes were read.
base::IoResult<std::optional<std::string>> syncsafe_read_at_most(const Path& path, std::uint64_t limit);
// The whole content as UTF-8 text; other bytes are an invalid-data error,
// which is not retried.
base::IoResult<std::string> syncsafe_read_to_string(const Path& path);
// Opens for writing, creating or truncating.
base::IoResult<File> syncsafe_create(const Path& path);
// Opens an existing file for reading only.
base::IoResult<File> syncsafe_open(const Path& path);
// Opens for appending, creating the file when missing.
base::IoResult<File> syncsafe_open_append(const Path& path);
// How far an append goes before it returns.
enum class AppendOut {
  // The bytes are written out to the disk (not flushed from its cache, nor
  // the file's new size), so a flush the caller makes next on the same file
  // system carries them.
  WrittenOut,
  // The file's data and size are flushed.
  Flushed,
};
// Appends the bytes at the end of an existing file; a missing file is a
// not-found error (nothing is created). Only the open is retried: a retried
// write could append its bytes twice, so a failure may leave some of them
// at the end.
base::IoResult<void> syncsafe_append_existing(const Path& path, std::string_view bytes, AppendOut out);
// Creates the folder and its missing parents; an existing folder is success.
base::IoResult<void> syncsafe_create_dir_all(const Path& path);
// Removes a file; a missing file is a not-found error.
base::IoResult<void> syncsafe_remove_file(const Path& path);
// Removes a folder with everything below it; a missing folder is not found.
base::IoResult<void> syncsafe_remove_dir_all(const Path& path);
// Renames, replacing an existing target.
base::IoResult<void> syncsafe_rename(const Path& from, const Path& to);
// The same, then the folder of `to` is flushed to disk, so the new name
// survives a power cut (a failed flush is logged, as the safe writer does).
base::IoResult<void> syncsafe_rename_durable(const Path& from, const Path& to);
// The same, but never over an existing file: fails with "file exists" when
// `to` is there, so nothing is replaced.
base::IoResult<void> syncsafe_rename_no_replace(const Path& from, const Path& to);
// Swaps two existing names in one step: each then holds what the other
// held. Where the file system cannot swap, three renames do it. Injected
// faults count as a rename of `b`.
base::IoResult<void> syncsafe_exchange(const Path& a, const Path& b);
// Gives the file `from` the second name `to` (a hard link; both must lie on
// one file system); fails when `to` exists. Injected faults count as a
// create of `to`.
base::IoResult<void> syncsafe_hard_link(const Path& from, const Path& to);

}  // namespace tavik::syncsafe
