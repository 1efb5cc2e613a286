/*
 * Describes how the small records inside a manifest, and the enums they use, appear as JSON. Each
 * function returns one table that is built on the first call and shared afterwards. The session
 * record reaches these types through its own members, and the member writers turn several of them
 * into values on their own. That second use takes the result unchecked, so these records must stay
 * free of members whose writing can fail, such as paths.
 */
#include "tavik/recording/manifest_values.h"

namespace tavik::recording {

// Unlike AecMode, this table sets no fallback, so a new enumerator needs its string here before
// any file uses it.
const json::UnitEnum<DiarizeSource>& json_enum(json::Tag<DiarizeSource>) {
  static const json::UnitEnum<DiarizeSource> names{{"typed", DiarizeSource::Typed},
                                                   {"voiceprints", DiarizeSource::Voiceprints},
                                                   {"expected", DiarizeSource::Expected},
                                                   {"attendees", DiarizeSource::Attendees},
                                                   {"auto", DiarizeSource::Auto}};
  return names;
}

// The two strings are stored data: changing one would cut off the manifests already written with
// it.
const json::UnitEnum<Side>& json_enum(json::Tag<Side>) {
  static const json::UnitEnum<Side> names{{"room", Side::Room}, {"remote", Side::Remote}};
  return names;
}

// Holds one cluster with its windows. The member cluster_sample_spans is a list of these, and the
// session table leaves it out when it is empty.
const json::Record<ClusterSampleSpan>& json_record(json::Tag<ClusterSampleSpan>) {
  static const json::Record<ClusterSampleSpan> record("ClusterSampleSpans",
                                                      {
                                                          json::field<&ClusterSampleSpan::cluster_id>("cluster_id"),
                                                          json::field<&ClusterSampleSpan::windows>("windows"),
                                                      });
  return record;
}

// The session holds this record as an optional, and its calendar member has no omit mark, unlike
// diarize_count.
const json::Record<CalendarLink>& json_record(json::Tag<CalendarLink>) {
  static const json::Record<CalendarLink> record(
      "CalendarLink", {
                          json::field<&CalendarLink::provider>("provider"),
                          json::field<&CalendarLink::event_id>("event_id"),
                          json::field<&CalendarLink::recurrence_id>("recurrence_id"),
                          json::field<&CalendarLink::planned_start_unix_seconds>("planned_start_unix_seconds"),
                          json::field<&CalendarLink::planned_end_unix_seconds>("planned_end_unix_seconds"),
                      });
  return record;
}

// The order of the fields matters as well as their names, because the record can also be read from
// an array, where position decides: the source comes first, then the requested count, then the
// found one. A new field placed between them would shift the meaning of such arrays.
const json::Record<DiarizeCount>& json_record(json::Tag<DiarizeCount>) {
  static const json::Record<DiarizeCount> record(
      "DiarizeCount", {
                          json::field<&DiarizeCount::source>("source"),
                          // An array that ends after the source still names the missing count.
                          json::field<&DiarizeCount::requested>("requested").defaulted(),
                          json::field<&DiarizeCount::found>("found"),
                      });
  return record;
}

// A segment refers to its chunks by index and not by their position in the list, so sorting the
// chunks does not disturb it. The reason is the one field left out when it has no value.
const json::Record<RecordingSegment>& json_record(json::Tag<RecordingSegment>) {
  static const json::Record<RecordingSegment> record(
      "RecordingSegment", {
                              json::field<&RecordingSegment::started_at_unix_seconds>("started_at_unix_seconds"),
                              json::field<&RecordingSegment::stopped_at_unix_seconds>("stopped_at_unix_seconds"),
                              json::field<&RecordingSegment::first_chunk_index>("first_chunk_index"),
                              json::field<&RecordingSegment::last_chunk_index>("last_chunk_index"),
                              json::field<&RecordingSegment::reason>("reason").omit_none(),
                              json::extra<&RecordingSegment::extra>(),
                          });
  return record;
}

// Both fields are plain, with no default and no omit mark. The side is stored by name through the
// table for Side above, so the numeric order of the enumerators does not matter to the file.
const json::Record<ClusterSide>& json_record(json::Tag<ClusterSide>) {
  static const json::Record<ClusterSide> record("ClusterSide", {
                                                                   json::field<&ClusterSide::cluster_id>("cluster_id"),
                                                                   json::field<&ClusterSide::side>("side"),
                                                               });
  return record;
}

// Only cluster_id and display_name are used by speaker_names_by_cluster. Nothing in this table
// makes cluster ids unique, so code that looks up a label must settle repeats itself, as that
// function does by taking the last. The contact_id field is listed after the extra member, while
// the other tables with an extra member end with it.
const json::Record<SpeakerLabel>& json_record(json::Tag<SpeakerLabel>) {
  static const json::Record<SpeakerLabel> record("SpeakerLabel",
                                                 {
                                                     json::field<&SpeakerLabel::cluster_id>("cluster_id"),
                                                     json::field<&SpeakerLabel::display_name>("display_name"),
                                                     json::field<&SpeakerLabel::email>("email"),
                                                     json::field<&SpeakerLabel::voiceprint_id>("voiceprint_id"),
                                                     json::field<&SpeakerLabel::match_confidence>("match_confidence"),
                                                     json::extra<&SpeakerLabel::extra>(),
                                                     json::field<&SpeakerLabel::contact_id>("contact_id"),
                                                 });
  return record;
}

}  // namespace tavik::recording
