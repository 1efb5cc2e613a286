#pragma once
// Rewriting sealed session files under another key or in another place,
// without ever leaving a damaged file where a good one was.
//
// Re-key: a file sealed under an older key of its folder (one of the
// folder's candidate keys) is sealed again under the folder's current
// session key, keeping its name, place and content. The copy is read back
// and compared before it replaces the file, and a file that changed on
// disk meanwhile is left alone.
//
// Re-seal: sealed content is bound to its folder's key and its name, so a
// file that moves to another session folder (a split) is rewritten under
// the destination's key and name.
//
// Thread contract: any thread; callers must not hold the session folder's
// path lock (a re-key takes the file's folder lock, a re-seal the
// destination's).

#include <filesystem>

#include "tavik/base/io_error.h"
#include "tavik/crypto/hash.h"

namespace tavik::sealfile {

// Whether a file hashed again still has the digest taken before it was
// copied: true only when the hash was computed and all 32 bytes match; a
// failed read counts as a change (its error is dropped), so the copy never
// replaces a file that could not be checked.
bool digest_matches(const base::IoResult<crypto::Sha256Digest>& rehashed, const crypto::Sha256Digest& earlier);

// True when the file is sealed, does not open with its folder's session
// key and opens with one of the folder's candidate keys. Never fails.
bool file_needs_rekey(const std::filesystem::path& path);

// True when the file was replaced by its re-keyed copy; false when it was
// left as it was (nothing to do, a record or segment that no key opens, or
// a change on disk while it was copied).
base::IoResult<bool> rekey_session_file(const std::filesystem::path& path);

// Creates or replaces the destination with the source's content sealed
// under the destination folder's key and name; the source is unchanged.
// Errors: invalid input "not a session file: {src} -> {dst}" and "not
// sealed: {src} -> {dst}", not found "no session folder: {folder}".
base::IoResult<void> reseal_session_file(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tavik::sealfile
