/*
 * Sets or writes single manifest members without going through the whole SessionManifest record.
 * The setters replace a member in a JSON object already in memory, and the writers put a key and
 * its value into a running writer. The key strings must match those in the SessionManifest table.
 */
#include "tavik/recording/manifest_member_writers.h"

namespace tavik::recording {
namespace {

// These records hold text, integers, floats and kept values only; turning
// them into a value cannot fail.
template <class T>
json::Value value_of(const T& record) {
  // The unchecked value() rests on this: a record that gains a path member, whose writing can
  // fail, must not come through here.
  return json::to_value(record).value();
}

}  // namespace

void set_cluster_sample_spans_value(json::Object& manifest, const std::vector<ClusterSampleSpan>& spans) {
  manifest.insert_or_assign("cluster_sample_spans", value_of(spans));
}

// An empty optional still sets the key instead of removing it.
void set_calendar_value(json::Object& manifest, const std::optional<CalendarLink>& calendar) {
  manifest.insert_or_assign("calendar", value_of(calendar));
}

void set_diarize_count_value(json::Object& manifest, const std::optional<DiarizeCount>& count) {
  manifest.insert_or_assign("diarize_count", value_of(count));
}

void set_recording_segments_value(json::Object& manifest, const std::vector<RecordingSegment>& segments) {
  manifest.insert_or_assign("recording_segments", value_of(segments));
}

void set_cluster_sides_value(json::Object& manifest, const std::vector<ClusterSide>& sides) {
  manifest.insert_or_assign("cluster_sides", value_of(sides));
}

void set_speaker_map_value(json::Object& manifest, const std::vector<SpeakerLabel>& speaker_map) {
  manifest.insert_or_assign("speaker_map", value_of(speaker_map));
}

// Writes the key even for an empty list, whereas the session table marks this member omit_empty.
// The writer must be inside an open object.
void write_cluster_sample_spans_member(json::Writer& writer, const std::vector<ClusterSampleSpan>& spans) {
  writer.key("cluster_sample_spans");
  json::write_to(writer, spans);
}

void write_diarize_count_member(json::Writer& writer, const std::optional<DiarizeCount>& count) {
  writer.key("diarize_count");
  json::write_to(writer, count);
}

std::string write_json_value_pretty(const json::Value& value) {
  // A free value holds no paths, so the write cannot fail.
  return json::write(value, json::Style::Pretty).value();
}

}  // namespace tavik::recording
