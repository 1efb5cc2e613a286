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
// Transcript lock: one per session folder, taken by every writer of the
// session's transcript.json, transcript.dedup.json and transcript.md around
// its write (write_transcript_file and render_transcript_md take it; the
// render reads the speakers' names under it). A writer that checks the file
// before replacing it, or reads the transcript it renders, holds it from
// the check or the read to the write, so a write landing meanwhile is never
// overwritten unseen. Re-entrant on one thread; taken after the other two
// when they nest, and before the session meta lock and a manifest's
// read-change-write.
//
// The first two are not re-entrant. A std::mutex is never left poisoned: a holder that
// fails releases it while its exception unwinds.

#include <filesystem>
#include <mutex>

namespace tavik::finalize {

std::mutex& gap_patch_lock();
std::mutex& session_folder_lock();
std::unique_lock<std::recursive_mutex> lock_session_transcript(const std::filesystem::path& session_folder);

}  // namespace tavik::finalize
