#pragma once
// A track's live speaker overlay: the picture the live naming worker keeps
// on disk of who spoke when on that track (its speaker slots, their turns
// and the enrolled voices they were named after). One file per track in
// the session folder, live_speakers.mic.json and live_speakers.system.json,
// stored like every other session file: sealed in a sealed session folder,
// plain JSON otherwise.
//
//   TRY(write_live_names_overlay(folder, recording::LiveTrack::System, overlay));
//   if (auto read = read_live_names_overlay(folder, recording::LiveTrack::Mic)) ...
//
// Removing both files is finalize::remove_live_names_overlays
// (tavik/finalize/finalize_cascade.h): the finalize cascade and the
// session cut call it.
//
// Thread contract: any thread; blocking file work. A write holds the
// session folder's path lock for the sealing and the atomic replace, so a
// reader sees the old file or the new one, never a part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/json/json.h"
#include "tavik/recording/live_transcript_line.h"

namespace tavik::live_names {

using recording::LiveTrack;

// One speaking turn of a slot, in seconds on the session timeline
// ("struct OverlayTurn (with 3 elements)", every member required; nothing
// relates start and end).
struct OverlayTurn {
  std::uint32_t speaker = 0;  // the slot number, 0 to 7
  double start_s = 0.0;
  double end_s = 0.0;
  bool operator==(const OverlayTurn&) const = default;
};

// A slot's running number on its track and the voice it is named after
// ("struct OverlayName (with 3 elements)"; `voice_id` none when absent or
// null, so [3,1] reads).
struct OverlayName {
  std::uint32_t slot = 0;
  std::uint32_t ordinal = 0;  // 1, 2, 3 ... in order of first appearance
  std::optional<std::string> voice_id;
  bool operator==(const OverlayName&) const = default;
};

// Why a track's live labels never started or stopped.
inline constexpr std::string_view FAILURE_NOT_DOWNLOADED = "not_downloaded";
inline constexpr std::string_view FAILURE_LOAD_FAILED = "load_failed";

struct Overlay {
  std::string diarizer;  // the worker writes "nemotron"
  std::string model;     // the worker writes "nemotron3/fast32"
  std::string mode;      // "streaming"
  std::optional<double> load_seconds;
  double audio_seconds = 0.0;  // track audio fed to the diarizer so far
  double origin_s = 0.0;       // origin of the turn times on the session timeline
  std::uint32_t updates = 0;
  std::uint32_t speakers = 0;  // distinct slots in `turns`
  std::optional<double> first_label_latency_mean_s;
  std::optional<std::string> failure;  // FAILURE_NOT_DOWNLOADED or FAILURE_LOAD_FAILED
  std::vector<OverlayTurn> turns;      // sorted by start, then slot
  std::vector<OverlayTurn> first_turns;
  std::vector<OverlayName> names;  // sorted by ordinal
  std::optional<std::uint32_t> embeddings;
  bool operator==(const Overlay&) const = default;
};

const json::Record<OverlayTurn>& json_record(json::Tag<OverlayTurn>);
const json::Record<OverlayName>& json_record(json::Tag<OverlayName>);
const json::Record<Overlay>& json_record(json::Tag<Overlay>);

// The turn lists ("turns", "first_turns") and the name list ("names") at
// the reader's position: an array (else "invalid type: ..., expected a
// sequence") of records in object or array form; the first bad element
// fails the list.
json::Result<std::vector<OverlayTurn>> deserialize_overlay_turn(json::Reader& reader);
json::Result<std::vector<OverlayName>> deserialize_overlay_name(json::Reader& reader);

// Members of an open object, compact: a turn list under `key`
// ([{"speaker","start_s","end_s"}], a time that is not finite as null) and
// "names" ([{"slot","ordinal"}] with "voice_id" after them only when the
// slot has a voice).
void serialize_overlay_turns(json::Writer& writer, std::string_view key, const std::vector<OverlayTurn>& turns);
void serialize_overlay_names(json::Writer& writer, const std::vector<OverlayName>& names);

// "mic" or "system".
std::string_view live_track_name(LiveTrack track);

// <session folder>/live_speakers.<track>.json.
std::filesystem::path overlay_path(const std::filesystem::path& session_folder, LiveTrack track);

// Replaces the track's overlay with the compact JSON of `overlay` (keys in
// table order, absent optional keys left out). A failed write leaves the
// previous file as it was. Errors: the sealer's and the atomic writer's; a
// serialisation failure as an error of kind "other" with the JSON error.
base::IoResult<void> write_live_names_overlay(const std::filesystem::path& session_folder, LiveTrack track,
                                              const Overlay& overlay);

// The track's overlay, or none when the file is missing, cannot be read or
// opened, or does not hold an overlay (unknown keys are skipped at every
// level; a repeated key, a missing required key, a wrong type or a number
// that does not fit its field make it unreadable). Logs nothing.
std::optional<Overlay> read_live_names_overlay(const std::filesystem::path& session_folder, LiveTrack track);

}  // namespace tavik::live_names
