// The manifest members written for the page (value form) and into
// manifest.json (file form), and the pretty writer of free values.

#include "tavik/recording/manifest_member_writers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tavik::recording {
namespace {

// Comparing the complete text checks names, order, nulls and number formatting in one go.
std::string compact(const json::Object& object) { return json::write(json::Value(object)).value(); }

TEST(ManifestValueForm, WritesEveryMemberInNameOrder) {
  // The setters add to an object that already has members, and session_id must survive them. They
  // are called in a different order from the expected text, so the order there comes from the
  // member names and not from the calls.
  json::Object manifest{{"session_id", json::Value("s1")}};
  set_cluster_sample_spans_value(manifest, {ClusterSampleSpan{4, {{1000, 2500}, {4000, 5200}}}});
  set_calendar_value(manifest, CalendarLink{"ics", "e1", std::nullopt, 1700000000, -1});
  set_diarize_count_value(manifest, DiarizeCount{DiarizeSource::Attendees, std::nullopt, 3});
  // The open segment writes its missing stop time and last chunk as null. Its fifth value is empty
  // too but leaves no member in the text.
  set_recording_segments_value(manifest, {RecordingSegment{10, std::nullopt, 1, std::nullopt, std::nullopt, {}}});
  set_cluster_sides_value(manifest, {ClusterSide{0, Side::Room}, ClusterSide{1, Side::Remote}});
  // The extra member "color" lands between cluster_id and contact_id, not at the end. The float
  // 0.87f is widened to double, hence 0.8700000047683716. The second label's NaN, which JSON
  // cannot express, becomes null just like a missing confidence.
  set_speaker_map_value(
      manifest,
      {SpeakerLabel{1, "Ana", "a@x.org", std::nullopt, 0.87f, "c1", json::Object{{"color", json::Value("#fff")}}},
       SpeakerLabel{2, "Bo", std::nullopt, "vp", std::numeric_limits<float>::quiet_NaN(), std::nullopt, {}},
       SpeakerLabel{3, "Cy", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}});
  EXPECT_EQ(compact(manifest),
            R"({"calendar":{"event_id":"e1","planned_end_unix_seconds":-1,"planned_start_unix_seconds":1700000000,)"
            R"("provider":"ics","recurrence_id":null},"cluster_sample_spans":[{"cluster_id":4,"windows":[[1000,2500],)"
            R"([4000,5200]]}],"cluster_sides":[{"cluster_id":0,"side":"room"},{"cluster_id":1,"side":"remote"}],)"
            R"("diarize_count":{"found":3,"requested":null,"source":"attendees"},"recording_segments":[)"
            R"({"first_chunk_index":1,"last_chunk_index":null,"started_at_unix_seconds":10,)"
            R"("stopped_at_unix_seconds":null}],"session_id":"s1","speaker_map":[{"cluster_id":1,"color":"#fff",)"
            R"("contact_id":"c1","display_name":"Ana","email":"a@x.org","match_confidence":0.8700000047683716,)"
            R"("voiceprint_id":null},{"cluster_id":2,"contact_id":null,"display_name":"Bo","email":null,)"
            R"("match_confidence":null,"voiceprint_id":"vp"},{"cluster_id":3,"contact_id":null,"display_name":"Cy",)"
            R"("email":null,"match_confidence":null,"voiceprint_id":null}]})");
}

TEST(ManifestValueForm, NoCalendarOrCountIsNull) {
  json::Object manifest;
  // The value form always sets the member, so the page finds a null and not a missing name.
  set_calendar_value(manifest, std::nullopt);
  set_diarize_count_value(manifest, std::nullopt);
  EXPECT_EQ(compact(manifest), R"({"calendar":null,"diarize_count":null})");
}

TEST(ManifestValueForm, ASegmentKeepsItsUnknownMembersAmongTheKnownOnes) {
  // The segment is decoded from text so that the reader itself has to collect the unknown "note".
  // It comes out sorted between last_chunk_index and reason.
  const auto segment =
      json::read<RecordingSegment>(R"({"note":"n","reason":"pause","started_at_unix_seconds":5,)"
                                   R"("stopped_at_unix_seconds":9,"first_chunk_index":1,"last_chunk_index":2})");
  ASSERT_TRUE(segment) << segment.error().to_string();
  json::Object manifest;
  set_recording_segments_value(manifest, {*segment});
  EXPECT_EQ(compact(manifest),
            R"({"recording_segments":[{"first_chunk_index":1,"last_chunk_index":2,"note":"n","reason":"pause",)"
            R"("started_at_unix_seconds":5,"stopped_at_unix_seconds":9}]})");
}

TEST(ManifestFileForm, WritesSampleSpansAndTheCountAsPrettyMembers) {
  // The member writers add only a name and its value. The caller has to open the object before
  // them and close it before taking the result.
  json::Writer writer(json::Style::Pretty);
  writer.begin_object();
  write_cluster_sample_spans_member(writer,
                                    {ClusterSampleSpan{4, {{1000, 2500}, {4000, 5200}}}, ClusterSampleSpan{5, {}}});
  // The file form keeps a fixed member order of source, requested, found, where the value form
  // sorts found first. Empty windows stay on one line as [], while each number of a window gets
  // its own line.
  write_diarize_count_member(writer, DiarizeCount{DiarizeSource::Attendees, std::nullopt, 3});
  writer.end_object();
  EXPECT_EQ(writer.take_result().value(), R"({
  "cluster_sample_spans": [
    {
      "cluster_id": 4,
      "windows": [
        [
          1000,
          2500
        ],
        [
          4000,
          5200
        ]
      ]
    },
    {
      "cluster_id": 5,
      "windows": []
    }
  ],
  "diarize_count": {
    "source": "attendees",
    "requested": null,
    "found": 3
  }
})");
}

TEST(ManifestFileForm, DiarizeSourcesUseTheirSpellings) {
  // These spellings are stored in manifest.json, so changing one would make existing files
  // unreadable or change their meaning. A new source needs its own row here.
  const std::pair<DiarizeSource, std::string> cases[] = {{DiarizeSource::Typed, "typed"},
                                                         {DiarizeSource::Voiceprints, "voiceprints"},
                                                         {DiarizeSource::Expected, "expected"},
                                                         {DiarizeSource::Attendees, "attendees"},
                                                         {DiarizeSource::Auto, "auto"}};
  for (const auto& [source, name] : cases) {
    const DiarizeCount count{source, 2, 1};
    // Without a style argument the writer is compact. The text is then read back, so writer and
    // reader must agree on every spelling; a found count below the requested one passes through
    // unchanged.
    const std::string text = json::write(count).value();
    EXPECT_EQ(text, R"({"source":")" + name + R"(","requested":2,"found":1})");
    EXPECT_EQ(json::read<DiarizeCount>(text).value(), count);
  }
}

TEST(FreeValue, IsWrittenPrettyWithObjectsInByteOrder) {
  const auto value =
      json::parse(R"({"b":1,"a":[{"z":null,"Z":true,"ab":-2,"a":1.5}],"c":{},"Zeta":[],"é":"x\u0001","a\u0000":0})");
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(write_json_value_pretty(*value), R"({
  "Zeta": [],
  "a": [
    {
      "Z": true,
      "a": 1.5,
      "ab": -2,
      "z": null
    }
  ],
  "a\u0000": 0,
  "b": 1,
  "c": {},
  "é": "x\u0001"
})");
}

TEST(FreeValue, WritesANonFiniteFloatAsNull) {
  // JSON has no notation for infinity, so null takes its place and the array keeps its length. The
  // finite 0.1 beside it shows that a double is written in its short form.
  const json::Value value(json::Array{json::Value(std::numeric_limits<double>::infinity()), json::Value(0.1)});
  EXPECT_EQ(write_json_value_pretty(value), "[\n  null,\n  0.1\n]");
}

}  // namespace
}  // namespace tavik::recording
