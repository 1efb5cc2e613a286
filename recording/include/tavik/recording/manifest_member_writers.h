#pragma once
// Writers of single manifest members that the manifest writers call, and
// the pretty writer of a free JSON value.
//
// The value form is the manifest handed to the page as a free JSON value:
// every object keeps its members in name order, 32-bit floats are widened
// to 64 bits, and a non-finite number becomes null. Each value-form writer
// builds its member's value and sets it in the manifest object under the
// member's name, replacing an earlier value.
//
// The file-form writers write the member's name and value as the next
// member of the manifest object a pretty writer is positioned in.
//
// All functions are pure and may be called from any thread.

#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/recording/manifest_values.h"

namespace tavik::recording {

// Value form.
void set_cluster_sample_spans_value(json::Object& manifest, const std::vector<ClusterSampleSpan>& spans);
void set_calendar_value(json::Object& manifest, const std::optional<CalendarLink>& calendar);
void set_diarize_count_value(json::Object& manifest, const std::optional<DiarizeCount>& count);
void set_recording_segments_value(json::Object& manifest, const std::vector<RecordingSegment>& segments);
void set_cluster_sides_value(json::Object& manifest, const std::vector<ClusterSide>& sides);
void set_speaker_map_value(json::Object& manifest, const std::vector<SpeakerLabel>& speaker_map);

// File form.
void write_cluster_sample_spans_member(json::Writer& writer, const std::vector<ClusterSampleSpan>& spans);
void write_diarize_count_member(json::Writer& writer, const std::optional<DiarizeCount>& count);

// The pretty text of a free value: objects in name order at every level,
// arrays in element order, a non-finite float as null. The sync import
// writes an arriving manifest back through it, keeping every member.
std::string write_json_value_pretty(const json::Value& value);

}  // namespace tavik::recording
