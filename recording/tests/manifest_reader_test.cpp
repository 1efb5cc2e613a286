// Reading manifest.json: the error texts of the reader, hostile input
// (deep nesting, repeated keys, cut-off text, paths leaving the session
// folder) and a very long chunk list.

#include <gtest/gtest.h>

#include <string>

#include "tavik/recording/manifest_record.h"
#include "tavik/testing/captured_log.h"

namespace tavik::recording {
namespace {

// The smallest current manifest; `tail` is spliced in before the closing
// brace, `chunk` into the one chunk object.
std::string manifest_with(const std::string& tail, const std::string& chunk = "") {
  // `chunk` lands straight after the value of `mic_wav_relative` and `tail` straight after the `]`
  // of the chunk list, so a non-empty argument has to bring its own leading comma. Nothing here
  // checks the result, which lets a case build broken text on purpose: `manifest_with(",")` ends
  // in `}],}` and gives the trailing comma error.
  return R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":16000,"channels":1,)"
         R"("chunks":[{"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"chunks/0001/mic.wav")" +
         chunk + "}]" + tail + "}";
}

// One whole input document and the message it must produce. The message is compared for equality,
// not searched for, so a changed quote mark or backtick fails the case.
struct ErrorCase {
  std::string text;
  std::string error;  // the message; the position is the JSON layer's and only
                      // checked to be there
};

// The fixture holds nothing of its own. It lets the lists below share one test body, and the first
// argument of each instantiation keeps their test names apart.
class ManifestReadErrors : public ::testing::TestWithParam<ErrorCase> {};

// `message()` is the bare text, and `to_string()` is the same text followed by the position.
// Checking both proves that the position is added after the message and never mixed into it.
TEST_P(ManifestReadErrors, FailsWithTheExactText) {
  auto read = parse_session_manifest(GetParam().text);
  // The lines below call `error()`, which has a meaning only after a failed read, so an unexpected
  // success has to stop the case here.
  ASSERT_FALSE(read.has_value()) << GetParam().text;
  EXPECT_EQ(read.error().message(), GetParam().error) << GetParam().text;
  // The line and column numbers are left open on purpose. With exact numbers here, a change to the
  // text built by `manifest_with` would break cases that have nothing to do with it.
  EXPECT_TRUE(read.error().to_string().starts_with(GetParam().error + " at line ")) << read.error().to_string();
}

// A byte order mark is not skipped, so it fails as "expected value". `{}` lacks several members,
// but only `schema_version` is reported. A null still counts as a first appearance:
// `"title":null,"title":"x"` is a duplicate. Null is refused for `aec_mode`, `attendees` and
// `single_local_speaker`, so those are either left out or given a real value. `CalendarLink` may
// also come as an array of its members by position, which is why `["ics","e1"]` fails for its
// length and not for its type. Variant names are case sensitive.
INSTANTIATE_TEST_SUITE_P(
    Frame, ManifestReadErrors,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value"},
        ErrorCase{"null", "invalid type: null, expected struct SessionManifest"},
        ErrorCase{"5", "invalid type: integer `5`, expected struct SessionManifest"},
        ErrorCase{"[]", "invalid type: sequence, expected struct SessionManifest"},
        ErrorCase{"\xEF\xBB\xBF{}", "expected value"}, ErrorCase{"{}", "missing field `schema_version`"},
        ErrorCase{R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1})",
                  "missing field `chunks`"},
        ErrorCase{manifest_with("") + " {}", "trailing characters"}, ErrorCase{manifest_with(","), "trailing comma"},
        ErrorCase{manifest_with(R"(,"title":null,"title":"x")"), "duplicate field `title`"},
        ErrorCase{manifest_with(R"(,"chunks":[])"), "duplicate field `chunks`"},
        ErrorCase{manifest_with(R"(,"aec_mode":2)"), "invalid type: integer `2`, expected a string"},
        ErrorCase{manifest_with(R"(,"aec_mode":null)"), "invalid type: null, expected a string"},
        ErrorCase{manifest_with(R"(,"attendees":null)"), "invalid type: null, expected a sequence"},
        ErrorCase{manifest_with(R"(,"calendar":["ics","e1"])"),
                  "invalid length 2, expected struct CalendarLink with 5 elements"},
        ErrorCase{manifest_with(R"(,"attendees":[{"display_name":"Ann","role":"Self"}])"),
                  "unknown variant `Self`, expected `self` or `other`"},
        ErrorCase{manifest_with(R"(,"single_local_speaker":null)"), "invalid type: null, expected a boolean"}));

// A chunk is read from an object only, so `[[]]` fails on the type, where a calendar array would
// fail on the length. "Invalid type" means the wrong kind of JSON value, such as `"300"` for a
// number. "Invalid value" means the right kind outside the range, such as -1 for a u64. The case
// with `"index":2` is a duplicate because `manifest_with` has already written index 1 into the
// same object.
INSTANTIATE_TEST_SUITE_P(
    Chunks, ManifestReadErrors,
    ::testing::Values(
        ErrorCase{
            R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":null})",
            "invalid type: null, expected a sequence"},
        ErrorCase{
            R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":[[]]})",
            "invalid type: sequence, expected struct ChunkManifest"},
        ErrorCase{
            R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":[{"index":1}]})",
            "missing field `started_at_unix_seconds`"},
        ErrorCase{manifest_with("", R"(,"index":2)"), "duplicate field `index`"},
        ErrorCase{manifest_with("", R"(,"duration_seconds":"300")"), "invalid type: string \"300\", expected f64"},
        ErrorCase{manifest_with("", R"(,"audio_samples":-1)"), "invalid value: integer `-1`, expected u64"},
        ErrorCase{manifest_with("", R"(,"system_wav_relative":null)"), "invalid type: null, expected path string"}));

INSTANTIATE_TEST_SUITE_P(
    Members, ManifestReadErrors,
    ::testing::Values(
        ErrorCase{manifest_with(R"(,"sample_rate":16000.0)"), "duplicate field `sample_rate`"},
        ErrorCase{R"({"schema_version":-0,"session_id":"s"})", "invalid type: floating point `-0.0`, expected u32"},
        ErrorCase{R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"schema_version":nul})", "expected ident"},
        ErrorCase{R"({"schema_version":01})", "invalid number"}, ErrorCase{R"({"x":1e400})", "number out of range"},
        ErrorCase{"{\"session_id\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
        ErrorCase{manifest_with(R"(,"created_at_unix_seconds":1)"), "duplicate field `created_at_unix_seconds`"},
        ErrorCase{manifest_with(R"(,"finalized_at_unix_seconds":1.0)"),
                  "invalid type: floating point `1.0`, expected i64"},
        ErrorCase{manifest_with(R"(,"finalized_at_unix_seconds":9223372036854775808)"),
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ErrorCase{manifest_with(R"(,"mic_source_node_name":null)"), "invalid type: null, expected a string"},
        ErrorCase{manifest_with(R"(,"notes_md_relative":5)"), "invalid type: integer `5`, expected path string"},
        ErrorCase{manifest_with(R"(,"tag_ids":["a",1])"), "invalid type: integer `1`, expected a string"},
        ErrorCase{manifest_with(R"(,"tag_ids":[],"tag_ids":[])"), "duplicate field `tag_ids`"},
        ErrorCase{manifest_with(R"(,"sent_integration_ids":[null])"), "invalid type: null, expected a string"},
        ErrorCase{manifest_with(R"(,"mixed_clusters":[-1])"), "invalid value: integer `-1`, expected u32"},
        ErrorCase{manifest_with(R"(,"expected_speakers":nulx)"), "expected ident"},
        ErrorCase{manifest_with(R"(,"speaker_separation":"3")"), "invalid type: string \"3\", expected f32"},
        ErrorCase{manifest_with(R"(,"speaker_separation":null,"speaker_separation":1)"),
                  "duplicate field `speaker_separation`"},
        ErrorCase{manifest_with(R"(,"calendar":{})"), "missing field `provider`"},
        ErrorCase{manifest_with(R"(,"calendar":{"provider":"p","event_id":"e","planned_start_unix_seconds":1})"),
                  "missing field `planned_end_unix_seconds`"},
        ErrorCase{manifest_with(R"(,"calendar":["ics","e1",null,100])"),
                  "invalid length 4, expected struct CalendarLink with 5 elements"},
        ErrorCase{manifest_with(R"(,"calendar":["ics","e1",null,100,200,300])"), "trailing characters"},
        ErrorCase{manifest_with(R"(,"calendar":true)"), "invalid type: boolean `true`, expected struct CalendarLink"},
        ErrorCase{manifest_with(R"(,"calendar":null,"calendar":null)"), "duplicate field `calendar`"},
        ErrorCase{manifest_with(R"(,"attendees":[["Ann"]])"),
                  "invalid length 1, expected struct Attendee with 2 elements"},
        ErrorCase{manifest_with(R"(,"attendees":[["Ann","other",1]])"), "trailing characters"},
        ErrorCase{manifest_with(R"(,"attendees":[{"display_name":"Ann"}])"), "missing field `role`"},
        ErrorCase{manifest_with(R"(,"attendees":[{"role":"self"}])"), "missing field `display_name`"},
        ErrorCase{manifest_with(R"(,"attendees":[{"display_name":"A","display_name":"A"}])"),
                  "duplicate field `display_name`"},
        ErrorCase{manifest_with(R"(,"attendees":[{"display_name":"A","role":null}])"), "expected value"},
        ErrorCase{manifest_with(R"(,"attendees":[{"display_name":"A","role":{"self":true}}])"),
                  "invalid type: boolean `true`, expected unit"},
        ErrorCase{manifest_with(R"(,"attendees":[{"display_name":"A","role":"host"}])"),
                  "unknown variant `host`, expected `self` or `other`"},
        ErrorCase{manifest_with(R"(,"attendees":[5])"), "invalid type: integer `5`, expected struct Attendee"},
        ErrorCase{manifest_with(R"(,"speaker_map":[[1,"A"]])"), "invalid type: sequence, expected struct SpeakerLabel"},
        ErrorCase{manifest_with(R"(,"speaker_map":[{"display_name":"A"}])"), "missing field `cluster_id`"},
        ErrorCase{manifest_with(R"(,"speaker_map":[{"cluster_id":1}])"), "missing field `display_name`"},
        ErrorCase{manifest_with(R"(,"speaker_map":[{"cluster_id":1,"display_name":"A","email":null,"email":"e"}])"),
                  "duplicate field `email`"},
        ErrorCase{manifest_with(R"(,"speaker_map":[{"cluster_id":"1","display_name":"A"}])"),
                  "invalid type: string \"1\", expected u32"},
        ErrorCase{manifest_with(R"(,"speaker_map":[{"cluster_id":1,"display_name":"A","match_confidence":"x"}])"),
                  "invalid type: string \"x\", expected f32"},
        ErrorCase{manifest_with(R"(,"cluster_sides":{})"), "invalid type: map, expected a sequence"},
        ErrorCase{manifest_with(R"(,"cluster_sides":[[1]])"),
                  "invalid length 1, expected struct ClusterSide with 2 elements"},
        ErrorCase{manifest_with(R"(,"cluster_sides":[[]])"),
                  "invalid length 0, expected struct ClusterSide with 2 elements"},
        ErrorCase{manifest_with(R"(,"cluster_sides":[[1,"room",0]])"), "trailing characters"},
        ErrorCase{manifest_with(R"(,"cluster_sides":[{"side":"room"}])"), "missing field `cluster_id`"},
        ErrorCase{manifest_with(R"(,"cluster_sides":[{"cluster_id":1}])"), "missing field `side`"},
        ErrorCase{manifest_with(R"(,"cluster_sides":[{"cluster_id":2.0,"side":"room"}])"),
                  "invalid type: floating point `2.0`, expected u32"},
        ErrorCase{manifest_with(R"(,"cluster_sides":[[1,"ROOM"]])"),
                  "unknown variant `ROOM`, expected `room` or `remote`"},
        ErrorCase{manifest_with(R"(,"cluster_sides":[[1,1]])"), "expected value"},
        ErrorCase{manifest_with(R"(,"cluster_sides":["x"])"),
                  "invalid type: string \"x\", expected struct ClusterSide"},
        ErrorCase{manifest_with(R"(,"diarize_count":3)"), "invalid type: integer `3`, expected struct DiarizeCount"},
        ErrorCase{manifest_with(R"(,"diarize_count":[])"),
                  "invalid length 0, expected struct DiarizeCount with 3 elements"},
        ErrorCase{manifest_with(R"(,"diarize_count":["auto"])"),
                  "invalid length 2, expected struct DiarizeCount with 3 elements"},
        ErrorCase{manifest_with(R"(,"diarize_count":["auto",2])"),
                  "invalid length 2, expected struct DiarizeCount with 3 elements"},
        ErrorCase{manifest_with(R"(,"diarize_count":["auto",2,3,4])"), "trailing characters"},
        ErrorCase{manifest_with(R"(,"diarize_count":{"found":1})"), "missing field `source`"},
        ErrorCase{manifest_with(R"(,"diarize_count":{"source":"auto"})"), "missing field `found`"},
        ErrorCase{manifest_with(R"(,"diarize_count":{"source":"AUTO","found":1})"),
                  "unknown variant `AUTO`, expected one of `typed`, `voiceprints`, "
                  "`expected`, `attendees`, `auto`"},
        ErrorCase{manifest_with(R"(,"diarize_count":{"source":{"typed":1},"found":1})"),
                  "invalid type: integer `1`, expected unit"},
        ErrorCase{manifest_with(R"(,"diarize_count":{"source":null,"found":1})"), "expected value"},
        ErrorCase{manifest_with(R"(,"diarize_count":{"source":"auto","found":null})"),
                  "invalid type: null, expected u32"},
        ErrorCase{manifest_with(R"(,"diarize_count":null,"diarize_count":null)"), "duplicate field `diarize_count`"},
        ErrorCase{manifest_with(R"(,"recording_segments":[[1,null,1,null,null]])"),
                  "invalid type: sequence, expected struct RecordingSegment"},
        ErrorCase{manifest_with(R"(,"recording_segments":[{"first_chunk_index":1}])"),
                  "missing field `started_at_unix_seconds`"},
        ErrorCase{manifest_with(R"(,"recording_segments":[{"started_at_unix_seconds":1}])"),
                  "missing field `first_chunk_index`"},
        ErrorCase{
            manifest_with(R"(,"recording_segments":[{"started_at_unix_seconds":1,"first_chunk_index":1,"reason":3}])"),
            "invalid type: integer `3`, expected a string"},
        ErrorCase{manifest_with(R"(,"recording_segments":[{"reason":null,"reason":"x"}])"), "duplicate field `reason`"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":null)"), "invalid type: null, expected a sequence"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[null])"),
                  "invalid type: null, expected struct ClusterSampleSpans"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3]])"),
                  "invalid length 1, expected struct ClusterSampleSpans with 2 "
                  "elements"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[]])"),
                  "invalid length 0, expected struct ClusterSampleSpans with 2 "
                  "elements"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3,[],1]])"), "trailing characters"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[{"cluster_id":3}])"), "missing field `windows`"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[{}])"), "missing field `cluster_id`"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[{"cluster_id":3,"cluster_id":3}])"),
                  "duplicate field `cluster_id`"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3,null]])"), "invalid type: null, expected a sequence"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3,[[5]]]])"),
                  "invalid length 1, expected a tuple of size 2"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3,[[]]]])"),
                  "invalid length 0, expected a tuple of size 2"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3,[[5,9,12]]]])"), "trailing characters"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3,[{"a":1}]]])"),
                  "invalid type: map, expected a tuple of size 2"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3,[[-1,5]]]])"),
                  "invalid value: integer `-1`, expected u32"},
        ErrorCase{manifest_with(R"(,"cluster_sample_spans":[[3,[[1.5,5]]]])"),
                  "invalid type: floating point `1.5`, expected u32"}));

// Paths in a manifest must name something inside the session folder.
INSTANTIATE_TEST_SUITE_P(Paths, ManifestReadErrors,
                         ::testing::Values(ErrorCase{manifest_with("", R"(,"system_wav_relative":"/etc/passwd")"),
                                                     "invalid value: string \"/etc/passwd\", expected a relative "
                                                     "path inside the session folder"},
                                           ErrorCase{manifest_with("", R"(,"mic_aec_wav_relative":"../other/mic.wav")"),
                                                     "invalid value: string \"../other/mic.wav\", expected a relative "
                                                     "path inside the session folder"},
                                           ErrorCase{
                                               manifest_with("", R"(,"mic_dn_wav_relative":"chunks/../../x.wav")"),
                                               "invalid value: string \"chunks/../../x.wav\", expected a relative "
                                               "path inside the session folder"},
                                           ErrorCase{manifest_with(R"(,"notes_md_relative":"/home/u/notes.md")"),
                                                     "invalid value: string \"/home/u/notes.md\", expected a "
                                                     "relative path inside the session folder"}));

// Manifests come from other machines and phones, so "\\" separates and a
// drive letter roots a path here as well.
INSTANTIATE_TEST_SUITE_P(
    ForeignPaths, ManifestReadErrors,
    ::testing::Values(ErrorCase{manifest_with("", R"(,"system_wav_relative":"..\\x")"),
                                R"(invalid value: string "..\\x", expected a relative path inside the session folder)"},
                      ErrorCase{manifest_with("", R"(,"mic_dn_wav_relative":"chunks\\..\\..\\x")"),
                                R"(invalid value: string "chunks\\..\\..\\x", expected a relative path inside the )"
                                R"(session folder)"},
                      ErrorCase{manifest_with(R"(,"notes_md_relative":"C:\\x")"),
                                R"(invalid value: string "C:\\x", expected a relative path inside the session folder)"},
                      ErrorCase{manifest_with(R"(,"notes_md_relative":"chunks/..\\..\\x")"),
                                R"(invalid value: string "chunks/..\\..\\x", expected a relative path inside the )"
                                R"(session folder)"}));

TEST(ManifestReader, EmptyInputFailsAtItsEnd) {
  EXPECT_EQ(parse_session_manifest("").error().to_string(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_session_manifest("  \n ").error().to_string(), "EOF while parsing a value at line 2 column 1");
}

// These are the counterpart to the refused paths above. Dots are harmless unless a whole component
// is `..`, so `a..b/c..wav` has to pass, and a plain search for two dots would wrongly refuse it.
// An empty path and a `.` component are accepted too.
TEST(ManifestReader, RelativePathsInsideTheFolderAreAccepted) {
  for (const char* path : {"", "notes.md", "chunks/0001/mic.wav", "chunks/./0001/mic.wav", "a..b/c..wav"}) {
    // The path is put between quotes without any escaping, so an entry in the list above must not
    // contain a quote or a backslash.
    const std::string quoted = std::string("\"") + path + "\"";
    // The same path goes into a member of the manifest and a member of its chunk, so a single read
    // covers the path rule at both levels.
    auto read =
        parse_session_manifest(manifest_with(",\"notes_md_relative\":" + quoted, ",\"mic_dn_wav_relative\":" + quoted));
    // GoogleTest evaluates the text after `<<` only when the expectation fails, so `error()` is
    // not called on a successful read.
    EXPECT_TRUE(read.has_value()) << path << ": " << read.error().to_string();
  }
}

// The limit is tried in three places that could each skip it: an unknown member of the manifest,
// one inside the calendar record and one inside a chunk. Each must end in an ordinary error.
TEST(ManifestReader, HostileNestingStopsAtTheDepthLimit) {
  // With 100000 open brackets, a reader that called itself once per bracket without a limit could
  // use up the stack and take the test process down, instead of returning an error.
  const std::string deep = manifest_with(",\"x\":" + std::string(100000, '[') + std::string(100000, ']'));
  auto read = parse_session_manifest(deep);
  ASSERT_FALSE(read.has_value());
  // Only the message is compared, so the test does not depend on the exact bracket at which the
  // reader gives up.
  EXPECT_EQ(read.error().message(), "recursion limit exceeded");
  // Members the small records skip are held to the same limit as kept ones.
  const std::string skipped =
      manifest_with(R"(,"calendar":{"provider":"p","event_id":"e","planned_start_unix_seconds":1,)"
                    R"("planned_end_unix_seconds":2,"x":)" +
                    std::string(200, '[') + std::string(200, ']') + "}");
  // The 200 arrays sit inside two more open objects, the manifest and its calendar. The other
  // members of the calendar are complete, so the nesting is the only thing left to fail on.
  EXPECT_EQ(parse_session_manifest(skipped).error().message(), "recursion limit exceeded");
  std::string nested;
  // This builds `{"a":{"a":...1...}}` with 200 objects, which shows that objects count towards the
  // limit as well as arrays.
  for (int i = 0; i < 200; ++i) nested += "{\"a\":";
  nested += "1" + std::string(200, '}');
  const std::string in_chunk = manifest_with("", ",\"x\":" + nested);
  EXPECT_EQ(parse_session_manifest(in_chunk).error().message(), "recursion limit exceeded");
  // Nesting just inside the limit is kept as an unknown member.
  const std::string fits = manifest_with(",\"x\":" + std::string(126, '[') + std::string(126, ']'));
  // The 126 arrays and the manifest object around them make 127 open levels, and this must still
  // be accepted. A stricter limit would turn away manifests that are read today.
  auto kept = parse_session_manifest(fits);
  ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
  // A successful read alone would not show that the value was kept. The count proves that the
  // unknown key is in `extra` and was not silently dropped.
  EXPECT_EQ(kept->extra.count("x"), 1U);
}

// The outermost brace closes with the last character, so no shorter piece of the text is a
// complete manifest. A prefix that was accepted would mean that a half-written file could pass as
// a whole one.
TEST(ManifestReader, EveryCutOffPrefixFailsCleanly) {
  // The text mixes a positional attendee, a nested unknown member, fractions, strings and a null,
  // so the cuts fall inside many kinds of token, for example after `299.` or `nu`.
  const std::string whole = manifest_with(R"(,"title":"T","attendees":[["Ann","self"]],"x":{"y":[1,2.5]})",
                                          R"(,"duration_seconds":299.2,"k":null)");
  // The uncut text has to be valid first. Otherwise each prefix could fail for a reason that has
  // nothing to do with the cut.
  ASSERT_TRUE(parse_session_manifest(whole).has_value());
  // The loop runs from the empty text to one character short of the whole.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    // The view ends at the cut, but the rest of the document still follows it in memory. A reader
    // that ran past the end of its view would find the missing text there and succeed, which the
    // expectation below would catch.
    auto read = parse_session_manifest(std::string_view(whole).substr(0, length));
    EXPECT_FALSE(read.has_value()) << length;
  }
}

// Known members fail when repeated, as the tables above show. Unknown ones are taken as they come,
// and a later value replaces the earlier one.
TEST(ManifestReader, RepeatedUnknownKeysKeepTheLastValue) {
  auto read = parse_session_manifest(manifest_with(R"(,"x":1,"x":{"a":1,"a":2})", R"(,"q":1,"q":2)"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  // The object replaces the 1 completely, and the same rule holds inside it, so `a` ends as 2. If
  // writing failed, `value_or` would give an empty string, which does not match either.
  EXPECT_EQ(json::write(read->extra.at("x")).value_or(""), R"({"a":2})");
  // Each chunk has an `extra` of its own, so `q` is looked up there and not in the manifest's.
  EXPECT_EQ(json::write(read->chunks.at(0).extra.at("q")).value_or(""), "2");
}

// The indexes are written from 100000 down to 1, so the reader has to reverse the whole list. The
// length also makes a sorting step with quadratic cost show up as a very slow test.
TEST(ManifestReader, AHundredThousandChunksReadInOrder) {
  std::string text =
      R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":[)";
  constexpr std::uint32_t COUNT = 100000;
  // Counting down with an unsigned number is fine here because the loop stops when `i` reaches 0,
  // before it could wrap around.
  for (std::uint32_t i = COUNT; i >= 1; --i) {
    text += R"({"index":)" + std::to_string(i) + R"(,"started_at_unix_seconds":0,"mic_wav_relative":"m"})";
    // The chunk with index 1 is written last and gets no comma, since a comma before the `]` would
    // make the text invalid.
    if (i > 1) text += ',';
  }
  text += "]}";
  auto read = parse_session_manifest(text);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->chunks.size(), COUNT);
  // Each index occurs once, so position 0 must hold 1 and position 99999 must hold 100000.
  // `ASSERT_EQ` ends the test at the first mismatch instead of printing up to 100000 failures.
  for (std::uint32_t i = 0; i < COUNT; ++i) ASSERT_EQ(read->chunks[i].index, i + 1);
}

// The worst case for renumbering: 99999 of the 100000 chunks repeat an index that is already
// taken. None may be lost, and the log must not grow by a line for each of them.
TEST(ManifestReader, AHundredThousandRepeatsOfOneIndexAreAllKeptWithABoundedLog) {
  // The capture has to exist before the read, because the warnings checked at the end are emitted
  // while the manifest is being parsed.
  testing::CapturedLog log(base::LogLevel::Warn);
  std::string text =
      R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":[)";
  constexpr std::uint32_t COUNT = 100000;
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    // Each chunk names a different file, `m0`, `m1` and so on, so the checks below can tell which
    // chunk received which number although all came in as 7.
    text += R"({"index":7,"started_at_unix_seconds":0,"mic_wav_relative":"m)" + std::to_string(i) + "\"}";
    if (i + 1 < COUNT) text += ',';
  }
  text += "]}";
  auto read = parse_session_manifest(text);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->chunks.size(), COUNT);
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    // The first chunk keeps 7 and the others follow in the order of the text: the second becomes 8
    // and the last 100006. The file name next to it proves that the audio moved together with its
    // number.
    ASSERT_EQ(read->chunks[i].index, 7 + i);
    ASSERT_EQ(read->chunks[i].mic_wav_relative, "m" + std::to_string(i));
  }
  const auto records = log.records();
  // The first 20 repeats are logged one by one and the rest share one closing line, which makes
  // 21. That line counts what was left out: 99999 repeats less 20 are 99979.
  ASSERT_EQ(records.size(), 21U);
  EXPECT_EQ(records[0].message, "manifest s: a second chunk 7 kept as chunk 8");
  EXPECT_EQ(records[20].message, "manifest s: 99979 more repeated chunks kept under new numbers");
}

}  // namespace
}  // namespace tavik::recording
