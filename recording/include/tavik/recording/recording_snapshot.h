#pragma once
// The recording status sent with the event recording:snapshot and returned
// by the commands start_recording and recording_snapshot.
//
// The page advances its recording clock between snapshots: while the state
// is recording the duration at a later time is recorded_ms plus the
// milliseconds since clock_running_since_unix_ms; otherwise it is
// recorded_ms.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tavik/json/json.h"

namespace tavik::recording {

// What the recorder is doing, in declaration order.
enum class RecorderState : std::uint8_t { Idle, Recording, Paused, Stopped };

struct RecordingSnapshot {
  RecorderState state = RecorderState::Idle;
  std::string session_id;    // last component of the session folder; "" when missing or not UTF-8
  std::string session_root;  // the folder's path, invalid UTF-8 shown as U+FFFD
  std::int64_t started_at_unix_seconds = 0;
  std::uint64_t recorded_ms = 0;
  std::optional<std::int64_t> clock_running_since_unix_ms;  // only while recording
  std::string live_mode_label;
  bool single_local_speaker = false;
  bool operator==(const RecordingSnapshot&) const = default;
};

const json::UnitEnum<RecorderState>& json_enum(json::Tag<RecorderState>);
const json::Record<RecordingSnapshot>& json_record(json::Tag<RecordingSnapshot>);

// What the recorder holds about its recording apart from its clock.
struct RecorderReading {
  RecorderState state = RecorderState::Idle;
  std::filesystem::path session_folder;
  std::int64_t started_at_unix_seconds = 0;
  std::string live_mode_label;
  bool single_local_speaker = false;
};

// The wall clock in unix milliseconds; 0 when it reads before 1970.
std::int64_t wall_clock_unix_ms();

// The snapshot of a recorder whose clock read `recorded_ms` just after the
// wall clock read `now_unix_ms`. The caller holds the active recording's
// lock across both reads and reads the wall clock first, so that the
// duration the page computes from either of two snapshots agrees.
RecordingSnapshot make_recording_snapshot(const RecorderReading& reading, std::int64_t now_unix_ms,
                                          std::uint64_t recorded_ms);

// Writes the snapshot as one compact object into `writer`; every member is
// always written.
void serialize_recording_snapshot_event(const RecordingSnapshot& snapshot, json::Writer& writer);

// The event payload: the compact text of the snapshot.
std::string recording_snapshot_event_payload(const RecordingSnapshot& snapshot);

}  // namespace tavik::recording
