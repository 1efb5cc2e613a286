#pragma once
// The nonce record on the disk: the nonce file in its own form ("seen"
// alone) and the journal beside it (nonce_journal.h), read together; the
// ways the record is written whole, a nonce appended, and a fresh record
// that says when a loss was found takes the place of a damaged one. A
// damaged file is kept under a name of its own first; at every moment the
// path holds the damaged file or the fresh record, never nothing, so a
// crash in between cannot bring back an empty record.
//
// Thread contract: any thread; the guard's lock is held around the writes.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/sync/nonce_records.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

enum class NonceFileState {
  Missing,     // neither file: nothing was ever recorded here
  Read,        // a record
  Unreadable,  // an error other than a missing file (the files are left alone)
  Damaged,     // read, but not a record: empty, torn or garbage
  Unmatched,   // the journal does not extend the nonce file: one was restored or replaced
};

// What a file was when last looked at: a change of any of these (a copy
// put back included, since it sets the change time) means it must be read
// again.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::filesystem::path& path);

struct NonceFile {
  NonceFileState state = NonceFileState::Missing;
  NonceSet nonces;  // the record when Read; what still holds when Unmatched; empty otherwise
  std::string error;  // what went wrong when Unreadable, Damaged or Unmatched
  // Damaged: the one of the two files that does not parse.
  std::filesystem::path damaged;
  // Read: the journal ends in a torn line, or there is none (a record of
  // an older version): the record is written whole before a nonce is
  // appended.
  bool needs_rewrite = false;
  // The sizes of the two files as read.
  std::uint64_t file_bytes = 0;
  std::uint64_t journal_bytes = 0;
};

// The journal of the nonce file at `path`: its name with ".journal" after.
std::filesystem::path nonce_journal_path(const std::filesystem::path& path);

// Reads and parses both files; changes nothing and logs nothing.
NonceFile read_nonce_file(const std::filesystem::path& path);

// How a whole write treats what stands at the paths now.
enum class FoundRecord {
  Kept,      // the record at the paths holds until the new one stands: a crash in between keeps either
  Replaced,  // what stands is lost already: only the new record counts
};

// Writes the record whole: the nonce file, then a journal with its base
// alone, each flushed. With Kept, the journal first gets the new file's
// base after its whole lines, so a stop at any step leaves a journal that
// extends the file at the path. The error text says what failed.
std::expected<void, std::string> write_nonce_record(const std::filesystem::path& path, const NonceSet& record,
                                                    FoundRecord found);

// Appends one accepted nonce to the journal; see syncsafe::AppendOut.
base::IoResult<void> append_nonce(const std::filesystem::path& path, std::string_view device_id, std::string_view nonce,
                                  syncsafe::AppendOut out);

// Flushes the journal to the disk (a missing one is not an error).
base::IoResult<void> flush_nonce_journal(const std::filesystem::path& path);
// Flushes the file to the disk; a missing file is not an error.
base::IoResult<void> flush_if_present(const std::filesystem::path& path);

// Gives the damaged file a second name, the first free ".unreadable-N"
// after its own (never over an earlier copy; a file that has one already,
// from an attempt that failed after it, keeps it), removes the copies
// earlier damage left (one copy of each file stays), then writes `fresh`
// as the whole record. Returns where the damaged file now is; the error text
// says which step failed, and the damaged file then still stands at its
// path.
std::expected<std::filesystem::path, std::string> replace_damaged_nonce_file(const std::filesystem::path& path,
                                                                             const std::filesystem::path& damaged,
                                                                             const NonceSet& fresh);

}  // namespace tavik::sync
