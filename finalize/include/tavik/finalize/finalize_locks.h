#pragma once
// The process-wide locks of the transcript stages. Where two nest, the
// gap-patch lock is taken first.
//
// Gap-patch lock: one gap patch or full transcription pass at a time in
// the process, held from the engine choice until the transcript is written.
//
// Session-folder lock: around every read-modify-write of a session's
// transcript.json and other changes of session folders.
//
// Neither is re-entrant. A std::mutex is never left poisoned: a holder that
// fails releases it while its exception unwinds.

#include <mutex>

namespace tavik::finalize {

std::mutex& gap_patch_lock();
std::mutex& session_folder_lock();

}  // namespace tavik::finalize
