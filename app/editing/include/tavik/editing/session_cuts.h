#pragma once
// Cutting a finished session at a moment of its audio timeline: split (what
// follows the cut becomes a session of its own, "Split recording") and
// truncate (what follows the cut goes).
//
// A cut is all or nothing: it either lands whole or leaves the session as
// it was, byte for byte, with no half-made session listed. It is refused
// before anything changes while the session records or finalizes (its
// finalize slot is held for the whole cut, so no finalize starts on it),
// when its folder resolves outside the sessions folder, and when a chunk
// names audio outside its session or shares a chunk folder across the cut.
// Each WAV file is cut at its own rate. A summary the user wrote survives;
// generated summaries, chapters, meeting.opus and the live speaker overlays
// go, and transcript.md is rendered again.
//
//   auto split = TRY(split_session_at(host, "tavik-1700000000", 90'000));
//   // split.new_session_id == "tavik-1700000090" (or with "-2", "-3" when taken)
//
// Thread contract: any thread but the UI thread; blocking file work (a
// split copies the audio after the cut).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"

namespace tavik::editing {

// What the cuts take from the application.
struct EditingHost {
  std::filesystem::path profile_dir;
  // Whether the recording in progress is this session; none: nothing is
  // being recorded.
  std::function<bool(std::string_view session_id)> is_recording;
};

struct SplitOutcome {
  std::string new_session_id;
  std::uint64_t chunks_moved = 0;  // chunks of the new session, a cut chunk's tail included
  std::uint64_t chunks_kept = 0;
  std::vector<std::string> untrimmed_logs;  // line files of the cut session that stay whole
};

struct TruncateOutcome {
  std::uint64_t chunks_removed = 0;
  std::uint64_t chunks_kept = 0;
  std::uint64_t duration_seconds = 0;  // the kept length, rounded down
  std::vector<std::string> untrimmed_logs;
};

inline constexpr std::string_view STILL_RECORDING_TEXT =
    "this meeting is still being recorded; cut it once the recording has stopped";
inline constexpr std::string_view STILL_PROCESSING_TEXT =
    "this meeting is still being processed; cut it once processing has finished";

// Errors: SessionNotFound (the id); Config for the refusals above, "Cut point
// is before the first chunk — nothing would be left" (a cut at 0 too),
// "Nothing recorded after that point", "read manifest: {}", "session {}
// already exists", "the session changed while it was being cut; nothing was
// cut"; Io for reads and writes that fail.
std::expected<SplitOutcome, foundation::AppError> split_session_at(const EditingHost& host, std::string_view session_id,
                                                                   std::uint64_t cut_ms);
std::expected<TruncateOutcome, foundation::AppError> truncate_session_after(const EditingHost& host,
                                                                            std::string_view session_id,
                                                                            std::uint64_t cut_ms);

}  // namespace tavik::editing
