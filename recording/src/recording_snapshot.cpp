/*
 * Builds a snapshot of the recorder from a reading and turns it into JSON. make_recording_snapshot
 * reads no clock itself: the caller passes the current time and the recorded length, so equal
 * inputs give equal snapshots. The payload function runs the same serializer as the writer-based
 * one, which keeps both outputs in the same shape.
 */
#include "tavik/recording/recording_snapshot.h"

#include <chrono>

#include "tavik/base/utf8.h"

namespace tavik::recording {
namespace {

// The folder's last name as the path spells it: a trailing separator or a
// "." does not count, and a path ending in ".." or holding only its root
// has none.
std::string last_component(const std::filesystem::path& folder) {
  std::string last;
  // relative_path drops the root, so "/" yields no parts and an empty name. "/a/b/" yields "a",
  // "b" and an empty part, which is skipped, leaving "b".
  for (const std::filesystem::path& part : folder.relative_path()) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  // Only a final ".." empties the name; "a/../b" still gives "b", since nothing is resolved
  // against the disk.
  return last == ".." ? std::string() : last;
}

}  // namespace

const json::UnitEnum<RecorderState>& json_enum(json::Tag<RecorderState>) {
  static const json::UnitEnum<RecorderState> names{{"idle", RecorderState::Idle},
                                                   {"recording", RecorderState::Recording},
                                                   {"paused", RecorderState::Paused},
                                                   {"stopped", RecorderState::Stopped}};
  return names;
}

const json::Record<RecordingSnapshot>& json_record(json::Tag<RecordingSnapshot>) {
  static const json::Record<RecordingSnapshot> record(
      "RecordingSnapshot",
      {
          json::field<&RecordingSnapshot::state>("state"),
          json::field<&RecordingSnapshot::session_id>("session_id"),
          json::field<&RecordingSnapshot::session_root>("session_root"),
          json::field<&RecordingSnapshot::started_at_unix_seconds>("started_at_unix_seconds"),
          json::field<&RecordingSnapshot::recorded_ms>("recorded_ms"),
          json::field<&RecordingSnapshot::clock_running_since_unix_ms>("clock_running_since_unix_ms"),
          json::field<&RecordingSnapshot::live_mode_label>("live_mode_label"),
          json::field<&RecordingSnapshot::single_local_speaker>("single_local_speaker"),
      });
  return record;
}

std::int64_t wall_clock_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A system clock set before 1970 gives a negative count, which is reported as 0.
  return ms < 0 ? 0 : ms;
}

RecordingSnapshot make_recording_snapshot(const RecorderReading& reading, std::int64_t now_unix_ms,
                                          std::uint64_t recorded_ms) {
  RecordingSnapshot snapshot;
  snapshot.state = reading.state;
  const std::string last = last_component(reading.session_folder);
  // The id must match the folder's name exactly, so a name that is not valid UTF-8 gives an empty
  // id. The root on the next line is converted lossily instead and still shows something.
  snapshot.session_id = base::is_valid_utf8(last) ? last : std::string();
  snapshot.session_root = base::utf8_lossy(reading.session_folder.native());
  snapshot.started_at_unix_seconds = reading.started_at_unix_seconds;
  snapshot.recorded_ms = recorded_ms;
  // Set only while recording, so its presence says the clock is moving. With recorded_ms 5000 and
  // this mark at 100000, a reader at 102000 can show 7000, provided the caller measured
  // recorded_ms at now_unix_ms.
  if (reading.state == RecorderState::Recording) snapshot.clock_running_since_unix_ms = now_unix_ms;
  snapshot.live_mode_label = reading.live_mode_label;
  snapshot.single_local_speaker = reading.single_local_speaker;
  return snapshot;
}

void serialize_recording_snapshot_event(const RecordingSnapshot& snapshot, json::Writer& writer) {
  json::write_to(writer, snapshot);
}

std::string recording_snapshot_event_payload(const RecordingSnapshot& snapshot) {
  json::Writer writer(json::Style::Compact);
  serialize_recording_snapshot_event(snapshot, writer);
  // Text, integers and flags only: the write cannot fail.
  return writer.take_result().value();
}

}  // namespace tavik::recording
