#pragma once
// Moves what older versions stored on a session's wall clock onto its audio
// timeline: the speaker sample windows of the manifest (until
// sample_spans_on_audio_timeline), the chapter starts of chapters.json
// (until its schema version 2) and, to match, the chapter starts of
// summary.json. On the way it completes the chunk records the audio
// timeline is built from (sample counts, durations and ends, measured from
// the chunk WAVs) and renders transcript.md again when that moves chunks by
// a second or more.
//
// Per folder the files are written in the order chapters.json,
// summary.json, transcript.md, manifest.json; what is done is marked in the
// data itself, so an interrupted run repeats nothing. A chapter start that
// is not "H:M:S" is left as it stands. A session still recording or
// finalizing, or whose chunk WAV is missing, waits: the run fails with
// Config "{waiting} session(s) wait for their audio or their finalize
// ({moved} moved)" and runs again at the next unlock.
//
// Thread contract: its own background thread; stops between folders when
// asked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

// The number of sessions moved. Errors: Io when the sessions folder cannot
// be listed; Config as above; the stop error.
std::expected<std::uint64_t, foundation::AppError> migrate_sample_true_timeline(const std::filesystem::path& sessions,
                                                                                std::stop_token stop = {});

}  // namespace tavik::migrations
