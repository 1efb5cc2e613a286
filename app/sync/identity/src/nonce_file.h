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

#include <cstddef>
#include <cstdint>
#include <limits>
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

// The most the nonce file of a profile with `paired_devices` paired phones
// holds as this program writes it: each phone's share, with room for one
// more whose nonces a failed prune left. A larger file is not read
// further than that: a hostile file makes the process hold no more than
// an honest one does.
std::uint64_t nonce_file_limit(std::size_t paired_devices);

// No bound on the nonce file: for reports of a file as it stands.
inline constexpr std::uint64_t NO_NONCE_FILE_LIMIT = std::numeric_limits<std::uint64_t>::max() / 2;

// Reads and parses both files, the nonce file up to `file_limit` bytes (a
// larger one is Damaged); changes nothing and logs nothing.
NonceFile read_nonce_file(const std::filesystem::path& path, std::uint64_t file_limit = NO_NONCE_FILE_LIMIT);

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
