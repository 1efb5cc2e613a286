#pragma once
// The nonce file as the replay guard finds it, and the ways a fresh record
// that says when a loss was found takes its path. A damaged file is kept
// under a name of its own first; at every moment the path holds the
// damaged file or the fresh record, never nothing, so a crash in between
// cannot bring back an empty record.
//
// Thread contract: any thread; the guard's lock is held around the
// replacements.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tavik/sync/nonce_records.h"

namespace tavik::sync {

enum class NonceFileState {
  Missing,     // no file: nothing was ever recorded here
  Read,        // a record
  Unreadable,  // an error other than a missing file (the file is left alone)
  Damaged,     // read, but not a record: empty, torn or garbage
};

struct NonceFile {
  NonceFileState state = NonceFileState::Missing;
  NonceSet nonces;    // the record when Read; empty otherwise
  std::string error;  // what went wrong when Unreadable or Damaged
};

// Reads and parses the file; changes nothing and logs nothing.
NonceFile read_nonce_file(const std::filesystem::path& path);

// Gives the damaged file at `path` a second name, the first free
// ".unreadable-N" (never over an earlier copy; a file that has one already,
// from an attempt that failed after it, keeps it), then replaces the path
// with `fresh`, flushed. Returns where the damaged file now is; the error
// text says which step failed, and the damaged file then still stands at
// the path.
std::expected<std::filesystem::path, std::string> replace_damaged_nonce_file(const std::filesystem::path& path,
                                                                             const NonceSet& fresh);

// Writes `fresh` at the path in place of a file that is missing or older
// than the guard knew, flushed: the sealed identity is told of the loss
// next and must never vouch for a record the disk does not hold. The error
// text says what failed.
std::expected<void, std::string> write_fresh_nonce_record(const std::filesystem::path& path, const NonceSet& fresh);

}  // namespace tavik::sync
