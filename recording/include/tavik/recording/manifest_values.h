#pragma once
// Nested records of a session manifest whose values other writers need on
// their own: the speaker-sample windows per cluster, the calendar link, the
// diarization speaker count, the recording segments, the cluster sides and
// the speaker map. RecordingSegment and SpeakerLabel keep the members they
// do not name in `extra` and write them back beside the known ones.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::recording {

// Sample windows chosen for one speaker cluster.
struct ClusterSampleSpan {
  std::uint32_t cluster_id = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;  // first and second bound of each window
  bool operator==(const ClusterSampleSpan&) const = default;
};

// The calendar event a session belongs to.
struct CalendarLink {
  std::string provider;
  std::string event_id;
  std::optional<std::string> recurrence_id;
  std::int64_t planned_start_unix_seconds = 0;
  std::int64_t planned_end_unix_seconds = 0;
  bool operator==(const CalendarLink&) const = default;
};

// Where the speaker count of a diarization came from, in declaration order.
enum class DiarizeSource : std::uint8_t { Typed, Voiceprints, Expected, Attendees, Auto };

struct DiarizeCount {
  DiarizeSource source = DiarizeSource::Auto;
  std::optional<std::uint32_t> requested;
  std::uint32_t found = 0;
  bool operator==(const DiarizeCount&) const = default;
};

// One stretch of recording between a start or resume and a stop or pause.
struct RecordingSegment {
  std::int64_t started_at_unix_seconds = 0;
  std::optional<std::int64_t> stopped_at_unix_seconds;  // none while the segment is open
  std::uint32_t first_chunk_index = 0;
  std::optional<std::uint32_t> last_chunk_index;
  std::optional<std::string> reason;  // left out when none
  json::Object extra;
  bool operator==(const RecordingSegment&) const = default;
};

// Which side of the call a cluster was heard on, in declaration order.
enum class Side : std::uint8_t { Room, Remote };

struct ClusterSide {
  std::uint32_t cluster_id = 0;
  Side side = Side::Room;
  bool operator==(const ClusterSide&) const = default;
};

// The name given to one speaker cluster.
struct SpeakerLabel {
  std::uint32_t cluster_id = 0;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> voiceprint_id;
  std::optional<float> match_confidence;  // null when none or not finite
  std::optional<std::string> contact_id;
  json::Object extra;
  bool operator==(const SpeakerLabel&) const = default;
};

const json::UnitEnum<DiarizeSource>& json_enum(json::Tag<DiarizeSource>);
const json::UnitEnum<Side>& json_enum(json::Tag<Side>);
const json::Record<ClusterSampleSpan>& json_record(json::Tag<ClusterSampleSpan>);
const json::Record<CalendarLink>& json_record(json::Tag<CalendarLink>);
const json::Record<DiarizeCount>& json_record(json::Tag<DiarizeCount>);
const json::Record<RecordingSegment>& json_record(json::Tag<RecordingSegment>);
const json::Record<ClusterSide>& json_record(json::Tag<ClusterSide>);
const json::Record<SpeakerLabel>& json_record(json::Tag<SpeakerLabel>);

}  // namespace tavik::recording
