#pragma once
// One staged phone session made into a library session: the phone's
// manifest and audio opened and checked, the library folder chosen (the
// phone's own id, the folder the origin map names, a folder that already
// holds exactly this audio, or a fresh "tavik-9…" id), the transcript,
// speakers, notes and live captions decided, the manifest edited to link
// the folder back to its phone, and everything written. Nothing reaches
// the library before the writing stage; failures say how the worker goes
// on (Missing and Io: retried; Sealed, Unsupported, Undecodable: refused;
// Entombed: dropped).
//
// Thread contract: the import worker's thread, one import at a time;
// takes the session folder lock around the writing part.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sync/import/staged_inputs.h"

namespace tavik::sync {

// content_digest of the per-file digests' hex digits joined with "\n".
std::string audio_digest(const std::vector<std::string>& file_digests);

// The library id the session was imported as.
std::expected<std::string, ImportError> import_phone_session(const StagedSessionView& view,
                                                             const std::filesystem::path& sessions_folder);

}  // namespace tavik::sync
