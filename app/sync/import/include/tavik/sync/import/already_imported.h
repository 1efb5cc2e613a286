#pragma once
// Whether a staged phone session brings the library anything new: a phone
// that uploads a session again (after a cut upload, or when it lost track
// of what it sent) without its hello asking for anything would otherwise
// have it imported again, its library folder rewritten and its finishing
// pipeline run once more, for the same files.
//
// Only a session without a claim (no hello asked for its files) whose
// library session is a real folder naming this device and that has an
// import record, read under the library id the import wrote it as, is
// judged; any other is imported. Then, by what is staged against the
// record (held_staged_files.h):
//   - Unchanged: the manifest, the audio and every other staged file are
//     held, and every content file the record holds is staged again;
//   - Incomplete: a content file the record holds (its transcript,
//     speakers, notes or live captions) is not staged: the rest of the
//     upload may be on its way, and importing now would take the missing
//     file for one the phone dropped. The session waits for the rest, or
//     for a hello that says what the phone holds now (its claim decides);
//   - Import: anything else, so something is new.
//
// Thread contract: the import worker's thread; blocking file I/O; the
// caller holds the session folder lock and the import record lock, and for
// the judging of the staged files the staged stores off, across this and
// what it does with the answer.

#include <filesystem>
#include <optional>
#include <string>

#include "tavik/sync/import/held_staged_files.h"
#include "tavik/sync/import/staged_inputs.h"
#include "tavik/sync/inbox/inbox_records.h"

namespace tavik::sync {

// The library session and import record a claim-less staged session was
// imported as; none when the session is to be imported.
struct ImportedBefore {
  std::string library_id;
  TextMap record;
};
std::optional<ImportedBefore> imported_before(const StagedSessionView& view,
                                              const std::filesystem::path& sessions_folder);

enum class UploadAgain { Import, Unchanged, Incomplete };

UploadAgain judge_upload_again(const StagedFilesHeld& staged);

}  // namespace tavik::sync
