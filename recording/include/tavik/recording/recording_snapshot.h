#pragma once
// The recording status sent with the event recording:snapshot and returned
// by the command recording_snapshot.

#include <cstdint>
#include <optional>
#include <string>

#include "tavik/json/json.h"

namespace tavik::recording {

struct RecordingSnapshot {
  std::string state;
  std::string session_id;
  std::string session_root;
  std::int64_t started_at_unix_seconds = 0;
  std::uint64_t recorded_ms = 0;
  std::optional<std::int64_t> clock_running_since_unix_ms;  // none while the clock is stopped
  std::string live_mode_label;
  bool single_local_speaker = false;
  bool operator==(const RecordingSnapshot&) const = default;
};

const json::Record<RecordingSnapshot>& json_record(json::Tag<RecordingSnapshot>);

// Writes the snapshot as one compact object into `writer`; every member is
// always written.
void serialize_recording_snapshot_event(const RecordingSnapshot& snapshot, json::Writer& writer);

// The event payload: the compact text of the snapshot.
std::string recording_snapshot_event_payload(const RecordingSnapshot& snapshot);

}  // namespace tavik::recording
