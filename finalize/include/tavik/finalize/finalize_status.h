#pragma once
// The two small state files a finalize keeps beside its session:
//
// finalize.status.json: what the finalize of the session is doing now
// (stage, progress from 0 to 1, an optional message, the time of the last
// write). Every stage change writes it; long stages rewrite it while they
// run; the page reads it once a second while it shows a finalize.
//
// finalize.recovery.json: how often launch-time recovery tried to finish
// the session, whether it gave up and why.
//
// Both are compact JSON written through the sealed-aware atomic session
// file write (sealed in a sealed session, replaced whole) and read
// leniently: an unreadable status counts as absent, an unreadable recovery
// record as all defaults. Nothing here fails a finalize.
//
// Thread contract: any thread. Status writers of all sessions are
// serialised by one process-wide lock (held for one write only; the
// keepalive of a running finalize holds it across its read and rewrite).
// Readers take no lock: a reader sees the previous file or the new one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/finalize/finalize_progress.h"
#include "tavik/json/json.h"

namespace tavik::finalize {

inline constexpr std::string_view FINALIZE_STATUS_FILE = "finalize.status.json";
inline constexpr std::string_view FINALIZE_RECOVERY_FILE = "finalize.recovery.json";

// Stages a status may name; the last three are final: never refreshed by
// the keepalive and returned as stored by read_finalize_status.
namespace stage {
inline constexpr std::string_view FINALIZING = "finalizing";
inline constexpr std::string_view ECHO_CANCELLING = "echo-cancelling";
inline constexpr std::string_view TRANSCRIBING = "transcribing";
inline constexpr std::string_view DEDUPING = "deduping";
inline constexpr std::string_view DIARIZING = "diarizing";
inline constexpr std::string_view SUMMARIZING = "summarizing";
inline constexpr std::string_view CHAPTERING = "chaptering";
inline constexpr std::string_view COMPRESSING = "compressing";
inline constexpr std::string_view DONE = "done";
inline constexpr std::string_view ERROR = "error";
inline constexpr std::string_view AWAITING_LABELS = "awaiting-labels";
}  // namespace stage

bool is_final_stage(std::string_view stage);

struct FinalizeStatus {
  std::string stage;
  float progress = 0.0f;
  std::optional<std::string> message;
  std::uint64_t updated_at_unix = 0;  // whole seconds, 0 before 1970
  bool operator==(const FinalizeStatus&) const = default;
};

struct FinalizeRecovery {
  std::uint32_t attempts = 0;  // launch-time recovery runs started
  bool failed = false;         // recovery gave up
  std::optional<std::string> reason;
  std::uint64_t updated_at_unix = 0;
  bool operator==(const FinalizeRecovery&) const = default;
};

const json::Record<FinalizeStatus>& json_record(json::Tag<FinalizeStatus>);
const json::Record<FinalizeRecovery>& json_record(json::Tag<FinalizeRecovery>);

// The status lock, for the keepalive's read-and-rewrite.
std::unique_lock<std::mutex> lock_finalize_status();

// Builds the record stamped now and writes it; takes no lock. Failures are
// logged (WARN "finalize status sidecar write failed for {folder}").
void write_finalize_status_file(const std::filesystem::path& session_dir, std::string_view stage, float progress,
                                std::optional<std::string_view> message);
// The same under the status lock.
void set_finalize_status(const std::filesystem::path& session_dir, std::string_view stage, float progress,
                         std::optional<std::string_view> message);
// The stored status, or none when it is missing or cannot be read.
std::optional<FinalizeStatus> read_finalize_status_file(const std::filesystem::path& session_dir);

// The status as the page is to see it: a stage that is not final reads as
// "done" (progress 1, no message, the stored time) when the manifest says
// the session was finalized and not interrupted, so a finalize that died
// after the stamp reads as done; but never while a run of the session (the
// folder's name) holds its slot, so a retry of a finished session shows
// its real stages.
std::optional<FinalizeStatus> read_finalize_status(const std::filesystem::path& session_dir);
// The JSON the read_finalize_status command answers: the object with the
// file's keys, or null.
std::string finalize_status_json(const std::optional<FinalizeStatus>& status);

// Writes the record as given (the caller fills updated_at_unix).
void write_finalize_recovery(const std::filesystem::path& session_dir, const FinalizeRecovery& record);
// The stored record, or all defaults.
FinalizeRecovery read_finalize_recovery(const std::filesystem::path& session_dir);
// Removes the file; every failure, a missing file too, is ignored.
void clear_finalize_recovery(const std::filesystem::path& session_dir);

// One stage change: logs how long the previous stage took (when named) and
// that the new one starts, writes the status file and the session's
// telemetry (when a folder is given), reports the stage to the sink, and
// returns the instant the new stage starts.
std::chrono::steady_clock::time_point finalize_stage(FinalizeProgressSink& sink,
                                                     const std::optional<std::filesystem::path>& session_dir,
                                                     std::chrono::steady_clock::time_point previous_start,
                                                     std::optional<std::string_view> previous_stage,
                                                     std::string_view stage, float progress,
                                                     std::optional<std::string_view> message);

// The progress of a full transcription pass as the status file shows it:
// stage "transcribing", 0.15 + 0.45 × done ÷ total (0.15 for no chunks),
// "transcribed {done}/{total} chunks". The page sees it only through the
// status file; no sink is told.
void transcription_progress(const std::filesystem::path& session_dir, std::size_t done, std::size_t total);

// True when the file reads (plain or sealed) and parses as a transcript
// document. A file that does not parse is logged once as corrupt.
bool is_transcript_valid(const std::filesystem::path& path);

}  // namespace tavik::finalize
