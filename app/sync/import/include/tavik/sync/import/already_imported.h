#pragma once
// Whether a staged phone session brings the library nothing new: a phone
// that uploads a session again (after a cut upload, or when it lost track
// of what it sent) without its hello asking for anything would otherwise
// have it imported again, its library folder rewritten and its finishing
// pipeline run once more, for the same files.
//
// The session is already imported when no claim is staged for it (no
// hello asked for its files), the library session it maps to is a real
// folder whose manifest names this device, its imported marker is there,
// and everything staged equals what that import took in: the manifest and
// each of transcript, speakers, notes and live captions that is staged has
// the plaintext digest the marker records for it, and the audio staged (every
// chunk the manifest names) has the marker's audio digest. A file not
// staged again brings nothing new either. Any doubt (a file that does not
// open, a chunk missing, a manifest that does not parse) leaves the
// decision to the import.
//
// Thread contract: the import worker's thread; blocking file I/O; the
// caller holds the session folder lock across this and what it does with
// the answer.

#include <filesystem>
#include <optional>
#include <string>

#include "tavik/sync/import/staged_inputs.h"

namespace tavik::sync {

// The library session id the staged session was imported as, when it
// brings nothing new; none when it is to be imported.
std::optional<std::string> already_imported_as(const StagedSessionView& view,
                                               const std::filesystem::path& sessions_folder);

}  // namespace tavik::sync
