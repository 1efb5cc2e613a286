#pragma once
// Sealing a session folder whose files were written plain (before the
// profile had a content key, or by an older version), in place and without
// losing a byte: each file is copied sealed into a temporary sibling, the
// copy is read back and compared with the source, and only then renamed
// over it; a file that changed meanwhile, or that a writer holds open for
// appending, is left as it is for a later pass.
//
// What each plain file becomes:
// - a JSON-lines file (".jsonl"): a sealed line file, one record per line,
//   so it can still be appended to; a last line without its line feed gets
//   one;
// - a WAV file with the canonical 44-byte header that matches its length: a
//   sealed WAV stream of its samples, which the WAV view shows with the same
//   header again;
// - anything else (a WAV whose header does not match its length included):
//   a sealed stream of its bytes exactly as stored.
// The folder's key.json, conflict copies of it, temporary files and
// symbolic links are never touched. Sealed files that only an older key of
// the folder opens are re-keyed on the way.
//
// Thread contract: any thread; callers must not hold the session folder's
// path lock (each file takes it for its own replacement).

#include <filesystem>
#include <utility>
#include <vector>

#include "tavik/base/io_error.h"

namespace tavik::sealfile {

// True when the plain file was replaced by its sealed copy; false when it
// was left alone (already sealed, not a plain regular file of a session
// folder, open for appending, or changed while it was copied).
base::IoResult<bool> seal_plain_session_file(const std::filesystem::path& path);

struct FolderSealing {
  std::size_t sealed = 0;                         // plain files replaced by sealed copies
  std::size_t rekeyed = 0;                        // sealed files moved to the folder's current key
  std::vector<std::filesystem::path> left_alone;  // for a later pass
  std::vector<std::pair<std::filesystem::path, base::IoError>> failed;  // each file's error
};

// Seals every plain file of the session folder, at any depth, and re-keys
// sealed ones that need it. One file's failure does not stop the others.
// Error: the folder's listing failed.
base::IoResult<FolderSealing> seal_session_folder(const std::filesystem::path& folder);

}  // namespace tavik::sealfile
