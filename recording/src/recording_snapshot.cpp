#include "tavik/recording/recording_snapshot.h"

namespace tavik::recording {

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
