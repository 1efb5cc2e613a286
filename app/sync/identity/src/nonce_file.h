#pragma once
// The nonce file as the replay guard finds it, and the one way a damaged
// file leaves its place: kept under a name of its own while a fresh record
// that says when the loss was found takes the path. At every moment the
// path holds the damaged file or that fresh record, never nothing, so a
// crash in between cannot bring back an empty record.
//
// Thread contract: any thread; the guard's lock is held around
// replace_damaged_nonce_file.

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

struct FreshNonceRecord {
  NonceSet nonces;                   // no nonce, lost_at_unix set
  std::filesystem::path kept_as;     // where the damaged file now is
};

// Gives the damaged file at `path` a second name, the first free
// ".unreadable-N" (never over an earlier copy; a file that has one already,
// from an attempt that failed after it, keeps it), then replaces the path
// with a fresh record whose lost_at_unix is `now_unix`, flushed. The error
// text says which step failed; the damaged file then still stands at the
// path.
std::expected<FreshNonceRecord, std::string> replace_damaged_nonce_file(const std::filesystem::path& path,
                                                                        std::int64_t now_unix);

}  // namespace tavik::sync
