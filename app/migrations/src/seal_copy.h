#pragma once
// The sealed copy of one plain session file, and its read-back. A JSON
// lines file whose every line is whole and not blank becomes a sealed line
// file (one record per line, so it can still be appended to); a canonical
// PCM WAV becomes a sealed WAV stream of its samples, whose WAV view
// rebuilds the same 44 header bytes; everything else becomes a sealed
// stream of its bytes exactly as stored. Either way the digest of what was
// sealed and the digest of what the copy reads back must match before the
// copy may replace the file.
//
// Thread contract: any thread; the caller does not hold the folder's lock
// (sealing and reading back are the long part of the pass).

#include <filesystem>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/secret.h"

namespace tavik::migrations {

enum class CopyKind { Lines, Stream };

struct SealedCopy {
  CopyKind kind = CopyKind::Stream;
  crypto::Sha256Digest source_digest{};  // of the source's bytes as read
};

// True when JSON-lines content may become a sealed line file: not empty,
// ending in a line feed, and every line non-empty, not ending in a
// carriage return and not only ASCII white space.
bool qualifies_as_line_file(std::string_view content);

// Writes the sealed copy of `source` (named `relative` in its folder) to
// `temp`, flushed to disk and closed. On failure the copy is removed.
base::IoResult<SealedCopy> write_sealed_copy(const std::filesystem::path& source, std::string_view relative,
                                             const std::filesystem::path& temp, const crypto::Key32& key);

// The digest of what the copy reads back (a WAV stream through its WAV
// view). Errors: the file system's, the key's, and invalid data "the
// sealed copy is torn" for a stream without its final segment.
base::IoResult<crypto::Sha256Digest> read_back_sealed_copy(const std::filesystem::path& temp,
                                                           std::string_view relative, CopyKind kind,
                                                           const crypto::Key32& key);

}  // namespace tavik::migrations
