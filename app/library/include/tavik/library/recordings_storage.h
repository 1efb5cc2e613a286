#pragma once
// The disk space of the raw recording audio: how many bytes the chunk WAV
// files and the compressed meeting audio take, and the deletion of the
// chunk audio of every session whose compressed audio can stand in for it.
//
// A session is deletable only when all of these hold: its chunks/ holds
// WAV bytes; its manifest reads (an unreadable manifest, or one that the
// held keys cannot open, never counts); it is finalized; its meeting.opus
// is a file that decodes whole (streamed, never held in memory; a file
// found good is not decoded again while it stays the same); no recording
// holds it and its finalize does not run. The statistics and the deletion
// apply the same test. The deletion empties chunks/ and then updates the manifest:
// its chunk entries keep their times and lengths but no longer name audio
// files, which the finalize re-creates from meeting.opus when it needs
// them.
//
//   auto stats = TRY(recordings_stats_scan(profile, busy));
//   auto done = TRY(recordings_delete_all(profile, busy, [&](const DeleteProgress& p) { emit(p); }));
//
// Thread contract: any thread but the UI thread; blocking file work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"

namespace tavik::library {

struct RecordingsStats {
  std::uint32_t session_count = 0;
  std::uint64_t wav_bytes = 0;
  std::uint64_t opus_bytes = 0;
  std::uint32_t deletable_session_count = 0;
  std::uint64_t deletable_bytes = 0;
};
const json::Record<RecordingsStats>& json_record(json::Tag<RecordingsStats>);

struct RecordingsDeleteResult {
  std::uint32_t deleted_sessions = 0;
  std::uint64_t freed_bytes = 0;
};
const json::Record<RecordingsDeleteResult>& json_record(json::Tag<RecordingsDeleteResult>);

// The payload of DELETE_PROGRESS_EVENT, sent after each processed folder.
struct DeleteProgress {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::string current;  // the session id; empty when the name is not UTF-8
};
const json::Record<DeleteProgress>& json_record(json::Tag<DeleteProgress>);

inline constexpr std::string_view DELETE_PROGRESS_EVENT = "tavik://recordings/delete_progress";

// Whether a recording holds the session now (the recording in progress).
using SessionBusy = std::function<bool(std::string_view session_id)>;

// Every folder directly inside the sessions folder (links skipped); a
// missing sessions folder gives all zeros. Error: Io with the listing's
// text.
std::expected<RecordingsStats, foundation::AppError> recordings_stats_scan(const std::filesystem::path& profile,
                                                                           const SessionBusy& busy);

// Empties chunks/ of every deletable folder found at the start, in listing
// order, and reports each through `progress`. A folder a recording or
// finalize took meanwhile keeps its chunks; it is reported all the same, so
// `done` reaches `total`. Errors: Io with
// the listing's text, or with the removal's or re-creation's text at the
// folder where it failed (folders before it stay done).
std::expected<RecordingsDeleteResult, foundation::AppError> recordings_delete_all(
    const std::filesystem::path& profile, const SessionBusy& busy,
    const std::function<void(const DeleteProgress&)>& progress);

}  // namespace tavik::library
