// The transcript document: exact pretty text, omission rules, the array
// forms, and the reading errors.

#include "tavik/transcript/session_transcript.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

namespace tavik::transcript {
namespace {

// Checks the transcript document in both directions. One sample record and its exact text serve
// the writing and round-trip tests; parameterised lists then feed hand-written JSON to the root
// reader and to the readers for chunks, track kinds, segments and words. A case holds either the
// record expected or the error text, and most error texts end in a line and column, so changing an
// input usually moves the expected column too. The last test pins the nesting depth at which
// reading gives up.
SessionTranscript sample_transcript() {
  SessionTranscript transcript;
  transcript.session_id = "2026-01-02_10-00-00";
  transcript.provider = "live";
  transcript.model = "nemotron";
  transcript.transcribed_at_unix_seconds = 1767348000;
  // 0.87f must come out as 0.87, the shortest text for the float; widened to double first it would
  // print a long tail of digits. The quotes and the newline in the text need escapes in the
  // output.
  Segment first{0, 1500, "Hi \"all\"\n", 0.87f, 2, {Word{"Hi", 0, 400}, Word{"all", 500, 900}}, std::nullopt};
  // Of these characters only U+0001 is escaped on writing; the slash, the 0x7f byte and the
  // two-byte letter go out as they are. The end time is the largest u32, and the empty word list
  // must leave no "words" member.
  Segment second{1600, 4294967295u, "ok\x01/\x7f \xC3\xA9", 1.0f, std::nullopt, {}, 3};
  // JSON has no NaN, so this confidence is written as null. NaN also compares unequal to itself,
  // so a test that compares this record for equality has to clear the field first.
  Segment third{5000, 5100, "", std::numeric_limits<float>::quiet_NaN(), std::nullopt, {}, std::nullopt};
  transcript.chunks.push_back(
      ChunkTranscript{1,
                      {TrackTranscript{TrackKind::MicAec, "chunks/0001/mic_aec.wav", {first, second}},
                       TrackTranscript{TrackKind::System, "chunks/0001/system.wav", {third}}}});
  // A track without segments is still written, with "segments" as an empty array on one line.
  transcript.chunks.push_back(ChunkTranscript{2, {TrackTranscript{TrackKind::Mic, "chunks/0002/mic.wav", {}}}});
  return transcript;
}

const std::string SAMPLE_TEXT = R"({
  "schema_version": 1,
  "session_id": "2026-01-02_10-00-00",
  "provider": "live",
  "model": "nemotron",
  "transcribed_at_unix_seconds": 1767348000,
  "chunks": [
    {
      "chunk_index": 1,
      "tracks": [
        {
          "track": "mic_aec",
          "source_wav_relative": "chunks/0001/mic_aec.wav",
          "segments": [
            {
              "start_ms": 0,
              "end_ms": 1500,
              "text": "Hi \"all\"\n",
              "confidence": 0.87,
              "speaker_id": 2,
              "words": [
                {
                  "text": "Hi",
                  "start_ms": 0,
                  "end_ms": 400
                },
                {
                  "text": "all",
                  "start_ms": 500,
                  "end_ms": 900
                }
              ]
            },
            {
              "start_ms": 1600,
              "end_ms": 4294967295,
              "text": "ok\u0001/)"
                                "\x7f \xC3\xA9"
                                R"(",
              "confidence": 1.0,
              "speaker_id": null,
              "split_group": 3
            }
          ]
        },
        {
          "track": "system",
          "source_wav_relative": "chunks/0001/system.wav",
          "segments": [
            {
              "start_ms": 5000,
              "end_ms": 5100,
              "text": "",
              "confidence": null,
              "speaker_id": null
            }
          ]
        }
      ]
    },
    {
      "chunk_index": 2,
      "tracks": [
        {
          "track": "mic",
          "source_wav_relative": "chunks/0002/mic.wav",
          "segments": []
        }
      ]
    }
  ]
})";

TEST(SessionTranscript, WritesThePrettyDocumentExactly) {
  const auto text = serialize_session_transcript(sample_transcript());
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, SAMPLE_TEXT);
}

TEST(SessionTranscript, ReadsItsOwnFileAndWritesItAgainByteForByte) {
  // Starts from the text and not from the writer's output, so a change made alike to writer and
  // reader still shows.
  const auto read = parse_session_transcript(SAMPLE_TEXT);
  ASSERT_TRUE(read) << read.error().to_string();
  // The NaN confidence was written as null and reads back as none.
  SessionTranscript expected = sample_transcript();
  expected.chunks[0].tracks[1].segments[0].confidence.reset();
  EXPECT_EQ(*read, expected);
  // The bytes match although the record changed, because a NaN confidence and an absent one are
  // both written as null.
  EXPECT_EQ(serialize_session_transcript(*read).value(), SAMPLE_TEXT);
}

TEST(SessionTranscript, WritesProvisionalAndEditedTimeOnlyWhenSet) {
  SessionTranscript transcript;
  transcript.session_id = "s";
  transcript.provider = "p";
  transcript.model = "m";
  // A negative time shows that the field is signed and written as it stands.
  transcript.transcribed_at_unix_seconds = -1;
  // With provisional false and no edited time, "chunks" is the last member and no comma follows
  // it.
  const std::string plain =
      "{\n  \"schema_version\": 1,\n  \"session_id\": \"s\",\n  \"provider\": \"p\",\n  \"model\": \"m\",\n"
      "  \"transcribed_at_unix_seconds\": -1,\n  \"chunks\": []\n}";
  EXPECT_EQ(serialize_session_transcript(transcript).value(), plain);
  EXPECT_EQ(parse_session_transcript(plain).value(), transcript);
  transcript.provisional = true;
  transcript.edited_at_unix_seconds = 1700000000;
  // Once set, the two members come after "chunks", provisional first.
  const std::string flagged =
      "{\n  \"schema_version\": 1,\n  \"session_id\": \"s\",\n  \"provider\": \"p\",\n  \"model\": \"m\",\n"
      "  \"transcribed_at_unix_seconds\": -1,\n  \"chunks\": [],\n  \"provisional\": true,\n"
      "  \"edited_at_unix_seconds\": 1700000000\n}";
  EXPECT_EQ(serialize_session_transcript(transcript).value(), flagged);
  EXPECT_EQ(parse_session_transcript(flagged).value(), transcript);
}

TEST(SessionTranscript, ReadsANullEditedTimeAsNoneAndAcceptsATrailingNewline) {
  // The final newline is accepted as white space; other text after the closing brace is an error,
  // as the "[]} {}" case below shows.
  const auto read = parse_session_transcript(
      "{\"schema_version\":9,\"session_id\":\"s\",\"provider\":\"p\",\"model\":\"m\","
      "\"transcribed_at_unix_seconds\":0,\"chunks\":[],\"provisional\":false,\"edited_at_unix_seconds\":null}\n");
  ASSERT_TRUE(read) << read.error().to_string();
  // A version other than 1 is kept as read and does not fail the read.
  EXPECT_EQ(read->schema_version, 9u);
  EXPECT_FALSE(read->provisional);
  EXPECT_FALSE(read->edited_at_unix_seconds.has_value());
}

TEST(SessionTranscript, ChunkCheckpointsAreCompact) {
  // Speaker 0 is a value of its own and must be written as 0, not as null. The empty words and the
  // unset split group are left out, while the unset confidence is written as null.
  const ChunkTranscript chunk{
      7,
      {TrackTranscript{
          TrackKind::Mic, "chunks/0007/mic.wav", {Segment{1, 2, "a", std::nullopt, 0, {}, std::nullopt}}}}};
  const std::string text = R"({"chunk_index":7,"tracks":[{"track":"mic","source_wav_relative":"chunks/0007/mic.wav",)"
                           R"("segments":[{"start_ms":1,"end_ms":2,"text":"a","confidence":null,"speaker_id":0}]}]})";
  EXPECT_EQ(serialize_chunk_transcript(chunk).value(), text);
  EXPECT_EQ(parse_chunk_transcript(text).value(), chunk);
}

TEST(SessionTranscript, APathThatIsNotUtf8FailsTheWrite) {
  SessionTranscript transcript;
  // The byte 0xff cannot occur in UTF-8, so the path has no JSON string form and the whole write
  // fails, with no partial text returned.
  transcript.chunks.push_back(ChunkTranscript{1, {TrackTranscript{TrackKind::Mic, "chunks/\xff.wav", {}}}});
  const auto text = serialize_session_transcript(transcript);
  ASSERT_FALSE(text);
  // Compares the full error text: a write error carries no line and column.
  EXPECT_EQ(text.error().to_string(), "path contains invalid UTF-8 characters");
}

// Reading shapes the writer never produces: other orders, unknown members,
// null optional members and the positional array forms.
struct ReadCase {
  // Becomes the end of the test's name through the lambda that closes the list, so it must be
  // unique within the list and is best kept to letters and digits.
  std::string name;
  std::string input;
  Segment expected;
};

class SegmentReads : public ::testing::TestWithParam<ReadCase> {};
TEST_P(SegmentReads, ToTheRecord) {
  // Reads one bare segment; deserialize_segment, used further down, reads an array of them.
  const auto read = json::read<Segment>(GetParam().input);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, GetParam().expected);
}
// The array form goes by position: start, end, text, confidence, speaker, words, split group. The
// first four are required, so [1,2,"t",null] leaves the last three at their defaults, while the
// seven-element case sets speaker 4 and split group 9. The LargestU32 case ends before it starts
// and still reads: the reader does not compare the two times.
INSTANTIATE_TEST_SUITE_P(
    SessionTranscript, SegmentReads,
    ::testing::Values(
        ReadCase{"AbsentOptionalMembers", R"({"text":"t","end_ms":2,"start_ms":1})",
                 Segment{1, 2, "t", std::nullopt, std::nullopt, {}, std::nullopt}},
        ReadCase{"NullOptionalMembers",
                 R"({"start_ms":1,"end_ms":2,"text":"t","confidence":null,"speaker_id":null,"split_group":null})",
                 Segment{1, 2, "t", std::nullopt, std::nullopt, {}, std::nullopt}},
        ReadCase{"UnknownMembersAtEveryLevel",
                 R"({"start_ms":1,"x":{"y":[1]},"end_ms":2,"text":"t","words":[{"text":"w","z":null,"start_ms":1,)"
                 R"("end_ms":2}]})",
                 Segment{1, 2, "t", std::nullopt, std::nullopt, {Word{"w", 1, 2}}, std::nullopt}},
        ReadCase{"ConfidenceRoundedToF32", R"({"start_ms":1,"end_ms":2,"text":"t","confidence":0.1})",
                 Segment{1, 2, "t", 0.1f, std::nullopt, {}, std::nullopt}},
        ReadCase{"ArrayOfFour", R"([1,2,"t",null])", Segment{1, 2, "t", std::nullopt, std::nullopt, {}, std::nullopt}},
        ReadCase{"ArrayOfSeven", R"([1,2,"t",0.5,4,[["w",1,2]],9])", Segment{1, 2, "t", 0.5f, 4, {Word{"w", 1, 2}}, 9}},
        ReadCase{"LargestU32", R"({"start_ms":4294967295,"end_ms":0,"text":""})",
                 Segment{4294967295u, 0, "", std::nullopt, std::nullopt, {}, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

TEST(SessionTranscript, ReadsEveryRecordInItsArrayForm) {
  // Six root elements are enough: version, session, provider, model, time, chunks. Inside, the
  // chunk is [3, tracks], the track is [kind, path, segments] and the segment is [1,2,"t",null].
  const auto read =
      parse_session_transcript(R"([1,"s","p","m",5,[[3,[["system","chunks/0003/system.wav",[[1,2,"t",null]]]]]]])");
  ASSERT_TRUE(read) << read.error().to_string();
  // schema_version is not set below, so its default has to equal the leading 1 of the input.
  SessionTranscript expected;
  expected.session_id = "s";
  expected.provider = "p";
  expected.model = "m";
  expected.transcribed_at_unix_seconds = 5;
  expected.chunks.push_back(
      ChunkTranscript{3,
                      {TrackTranscript{TrackKind::System,
                                       "chunks/0003/system.wav",
                                       {Segment{1, 2, "t", std::nullopt, std::nullopt, {}, std::nullopt}}}}});
  EXPECT_EQ(*read, expected);
  // All eight root elements: the seventh is provisional, and the eighth is the edited time, where
  // null means none.
  const auto full = parse_session_transcript(R"([1,"s","p","m",5,[],true,null])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_TRUE(full->provisional);
}

struct ErrorCase {
  std::string input;
  std::string error;  // the whole text, position included
};

// Stops right after the "chunks" key, so a case adds the value of chunks and the closing brace. It
// is 105 characters long and the columns below count from there: null after it ends at column 109.
// Changing this text shifts those columns.
const std::string HEAD = R"({"schema_version":1,"session_id":"s","provider":"p","model":"m",)"
                         R"("transcribed_at_unix_seconds":0,"chunks":)";

class TranscriptRefuses : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(TranscriptRefuses, WithTheReaderText) {
  const auto read = parse_session_transcript(GetParam().input);
  // Has to stop the test here, because a successful read has no error to ask for.
  ASSERT_FALSE(read) << GetParam().input;
  EXPECT_EQ(read.error().to_string(), GetParam().error);
}
// The column is the 1-based position of the last character the reader had taken in: a missing
// field is reported at the closing brace, a duplicate at the end of the second key. Empty input
// gives column 0. A byte order mark is not skipped and fails at column 1. Chunks given as arrays
// need both elements, so [1] is too short, and a third element counts as trailing characters.
INSTANTIATE_TEST_SUITE_P(
    SessionTranscript, TranscriptRefuses,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{R"({"session_id":"s","provider":"p","model":"m","transcribed_at_unix_seconds":0})",
                  "missing field `schema_version` at line 1 column 77"},
        ErrorCase{HEAD + "[],\"provisional\":null}", "invalid type: null, expected a boolean at line 1 column 126"},
        ErrorCase{HEAD + "null}", "invalid type: null, expected a sequence at line 1 column 109"},
        ErrorCase{HEAD + "[],\"model\":\"n\"}", "duplicate field `model` at line 1 column 115"},
        ErrorCase{HEAD + "[]} {}", "trailing characters at line 1 column 110"},
        ErrorCase{HEAD + "[{\"chunk_index\":1}]}", "missing field `tracks` at line 1 column 123"},
        ErrorCase{HEAD + "[{\"chunk_index\":1,\"tracks\":[{\"track\":\"MIC\"}]}]}",
                  "unknown variant `MIC`, expected one of `mic_aec`, `mic`, `system` at line 1 column 147"},
        ErrorCase{HEAD + "[{\"chunk_index\":1,\"tracks\":[{\"track\":\"speaker\"}]}]}",
                  "unknown variant `speaker`, expected one of `mic_aec`, `mic`, `system` at line 1 column 151"},
        ErrorCase{HEAD + "[{\"chunk_index\":1,\"tracks\":[[\"mic\",\"a.wav\"]]}]}",
                  "invalid length 2, expected struct TrackTranscript with 3 elements at line 1 column 148"},
        ErrorCase{HEAD + "[[1]]}",
                  "invalid length 1, expected struct ChunkTranscript with 2 elements at line 1 column 109"},
        ErrorCase{HEAD + "[[1,[],2]]}", "trailing characters at line 1 column 113"},
        ErrorCase{HEAD + "[\"c\"]}",
                  "invalid type: string \"c\", expected struct ChunkTranscript at line 1 column 109"},
        ErrorCase{R"([1,"s","p","m",5])",
                  "invalid length 5, expected struct SessionTranscript with 8 elements at line 1 column 17"},
        ErrorCase{R"(7)", "invalid type: integer `7`, expected struct SessionTranscript at line 1 column 1"}));

class SegmentRefuses : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(SegmentRefuses, WithTheReaderText) {
  // The segment as the only element of a track's "segments".
  const std::string list = "[" + GetParam().input + "]";
  json::Reader reader(list);
  // deserialize_segment reads a whole array, hence the brackets put around the input above.
  const auto read = deserialize_segment(reader);
  ASSERT_FALSE(read) << GetParam().input;
  // Only the message is compared, so the cases of this suite are written without line and column;
  // the next check makes sure that a position is there.
  EXPECT_EQ(read.error().message(), GetParam().error);
  EXPECT_TRUE(read.error().has_position());
}
// 4294967296 is one more than a u32 can hold, and 1.0 is refused for an integer field although it
// is a whole number. Null is refused for words, unlike for confidence, speaker and split group, so
// a missing list has to be left out. An eighth array element is reported as trailing characters,
// and a fault inside a word fails the whole segment.
INSTANTIATE_TEST_SUITE_P(
    SessionTranscript, SegmentRefuses,
    ::testing::Values(
        ErrorCase{R"({"start_ms":4294967296,"end_ms":1,"text":""})",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"start_ms":-1,"end_ms":1,"text":""})", "invalid value: integer `-1`, expected u32"},
        ErrorCase{R"({"start_ms":1.0,"end_ms":1,"text":""})", "invalid type: floating point `1.0`, expected u32"},
        ErrorCase{R"({"start_ms":1,"text":""})", "missing field `end_ms`"},
        ErrorCase{R"({"start_ms":1,"end_ms":1,"text":"","words":null})", "invalid type: null, expected a sequence"},
        ErrorCase{R"({"start_ms":1,"end_ms":1,"text":"","words":[{"text":"w","start_ms":1}]})",
                  "missing field `end_ms`"},
        ErrorCase{R"({"start_ms":1,"end_ms":1,"text":"","confidence":"high"})",
                  "invalid type: string \"high\", expected f32"},
        ErrorCase{R"([1,2,"t"])", "invalid length 3, expected struct Segment with 7 elements"},
        ErrorCase{R"([1,2,"t",null,null,[],null,8])", "trailing characters"},
        ErrorCase{R"([["w",1]])", "invalid type: sequence, expected u32"},
        ErrorCase{R"({"start_ms":1,"end_ms":1,"text":"","words":[["w",1]]})",
                  "invalid length 2, expected struct Word with 3 elements"}));

TEST(SessionTranscript, RefusesNestingDeeperThanTheLimit) {
  // The depth sits under an unknown key, so values that are only skipped count towards the limit
  // too. The root brace and 130 brackets make 131 levels, over the 127 that can be read.
  const std::string deep = HEAD + "[],\"x\":" + std::string(130, '[') + std::string(130, ']') + "}";
  const auto read = parse_session_transcript(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "recursion limit exceeded");
}

// The readers below the root, each given the value of its key.
template <class T>
struct BelowRootCase {
  std::string name;
  std::string input;
  // A string literal selects the error alternative. T must not be std::string itself, since
  // std::get needs a type that occurs once in the variant.
  std::variant<T, std::string> expected;  // the value read, or the whole error
};

// Shared body of the suites below, with the reader function passed in as read. It returns void
// because the ASSERT macros leave it with a plain return, which ends this helper but not the
// calling test.
template <class T, class Read>
void check_below_root(const BelowRootCase<T>& c, Read read) {
  json::Reader reader(c.input);
  const auto got = read(reader);
  // The alternative held by the case decides whether a failure or a value is expected.
  if (const auto* error = std::get_if<std::string>(&c.expected)) {
    ASSERT_FALSE(got) << c.input;
    // The whole text is compared, so these cases do include line and column.
    EXPECT_EQ(got.error().to_string(), *error);
  } else {
    ASSERT_TRUE(got) << c.input << ": " << got.error().to_string();
    EXPECT_EQ(*got, std::get<T>(c.expected));
  }
}

using ChunksCase = BelowRootCase<std::vector<ChunkTranscript>>;
class ChunkLists : public ::testing::TestWithParam<ChunksCase> {};
// Despite its singular name, the function reads the array that is the value of "chunks".
TEST_P(ChunkLists, ReadWholeOrNotAtAll) { check_below_root(GetParam(), deserialize_chunk_transcript); }
// 4294967296 is read as an integer and fails on range, but 2 to the power 64 no longer fits a
// 64-bit integer, is taken as floating point and fails on type. In SecondChunkBad the first chunk
// is good, yet the result is only the error. A track kind may also be an object with one null
// member, and object members may come in any order.
INSTANTIATE_TEST_SUITE_P(
    TranscriptReaders, ChunkLists,
    ::testing::Values(
        ChunksCase{"Empty", "[]", std::vector<ChunkTranscript>{}},
        ChunksCase{"LargestIndex", R"([{"chunk_index":4294967295,"tracks":[]}])",
                   std::vector<ChunkTranscript>{{4294967295u, {}}}},
        ChunksCase{"SystemTrackAsObject",
                   R"([[1,[{"source_wav_relative":"chunks/0001/system.wav","track":{"system":null},"segments":[]}]]])",
                   std::vector<ChunkTranscript>{{1, {{TrackKind::System, "chunks/0001/system.wav", {}}}}}},
        ChunksCase{"NegativeIndex", R"([{"chunk_index":-1,"tracks":[]}])",
                   "invalid value: integer `-1`, expected u32 at line 1 column 18"},
        ChunksCase{"IndexTwoTo32", R"([[4294967296,[]]])",
                   "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
        ChunksCase{"IndexTwoTo64", R"([[18446744073709551616,[]]])",
                   "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 22"},
        ChunksCase{"FractionalIndex", R"([[1.0,[]]])",
                   "invalid type: floating point `1.0`, expected u32 at line 1 column 5"},
        ChunksCase{"PathNotAString", R"([[1,[["mic",7,[]]]]])",
                   "invalid type: integer `7`, expected path string at line 1 column 13"},
        ChunksCase{"TrackWrongCase", R"([[1,[["Mic","a.wav",[]]]]])",
                   "unknown variant `Mic`, expected one of `mic_aec`, `mic`, `system` at line 1 column 11"},
        ChunksCase{"SecondChunkBad", R"([[1,[]],[2]])",
                   "invalid length 1, expected struct ChunkTranscript with 2 elements at line 1 column 11"},
        ChunksCase{"Null", "null", "invalid type: null, expected a sequence at line 1 column 4"}),
    [](const auto& info) { return info.param.name; });

using KindCase = BelowRootCase<TrackKind>;
class TrackKinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(TrackKinds, ReadByExactName) { check_below_root(GetParam(), deserialize_track_kind); }
// Names match by exact case. The object form {"system":null} means the same as the plain string,
// and its value has to be null. A bare number gives the general "expected value" error and not one
// that names its type.
INSTANTIATE_TEST_SUITE_P(
    TranscriptReaders, TrackKinds,
    ::testing::Values(
        KindCase{"MicAec", R"("mic_aec")", TrackKind::MicAec}, KindCase{"Mic", R"("mic")", TrackKind::Mic},
        KindCase{"SystemObject", R"({"system":null})", TrackKind::System},
        KindCase{"UpperCase", R"("SYSTEM")",
                 "unknown variant `SYSTEM`, expected one of `mic_aec`, `mic`, `system` at line 1 column 8"},
        KindCase{"MemberNotNull", R"({"mic":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
        KindCase{"Number", "1", "expected value at line 1 column 1"}),
    [](const auto& info) { return info.param.name; });

using SegmentsCase = BelowRootCase<std::vector<Segment>>;
class SegmentLists : public ::testing::TestWithParam<SegmentsCase> {};
TEST_P(SegmentLists, ReadWholeOrNotAtAll) { check_below_root(GetParam(), deserialize_segment); }
// An integer is accepted for confidence, so 1 reads as 1.0f, while the integer fields refuse 1.0.
// The "language" member is skipped and leaves no mark on the record. SpeakerTwice fails at the
// second key, column 29, before the reader reaches the end of the object where the missing
// start_ms would show. ArrayOfThree is told of 7 elements, although four are enough.
INSTANTIATE_TEST_SUITE_P(
    TranscriptReaders, SegmentLists,
    ::testing::Values(SegmentsCase{"RequiredOnly", R"([{"start_ms":0,"end_ms":500,"text":"hi"}])",
                                   std::vector<Segment>{{0, 500, "hi", std::nullopt, std::nullopt, {}, std::nullopt}}},
                      SegmentsCase{"IntegerConfidence", R"([{"start_ms":0,"end_ms":5,"text":"","confidence":1}])",
                                   std::vector<Segment>{{0, 5, "", 1.0f, std::nullopt, {}, std::nullopt}}},
                      SegmentsCase{"UnknownLanguageKept", R"([{"start_ms":0,"end_ms":5,"text":"","language":"de"}])",
                                   std::vector<Segment>{{0, 5, "", std::nullopt, std::nullopt, {}, std::nullopt}}},
                      SegmentsCase{"ArrayOfFive", R"([[0,500,"hi",null,3]])",
                                   std::vector<Segment>{{0, 500, "hi", std::nullopt, 3, {}, std::nullopt}}},
                      SegmentsCase{"ArrayOfSix", R"([[0,500,"hi",null,null,[]]])",
                                   std::vector<Segment>{{0, 500, "hi", std::nullopt, std::nullopt, {}, std::nullopt}}},
                      SegmentsCase{"ArrayOfThree", R"([[0,500,"hi"]])",
                                   "invalid length 3, expected struct Segment with 7 elements at line 1 column 13"},
                      SegmentsCase{"ConfidenceText", R"([{"start_ms":0,"end_ms":5,"text":"","confidence":"0.9"}])",
                                   "invalid type: string \"0.9\", expected f32 at line 1 column 54"},
                      SegmentsCase{"SpeakerTwice", R"([{"speaker_id":1,"speaker_id":2}])",
                                   "duplicate field `speaker_id` at line 1 column 29"},
                      SegmentsCase{"SpeakerTwoTo32", R"([[0,1,"",null,4294967296]])",
                                   "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
                      SegmentsCase{"SplitGroupNegative", R"([[0,1,"",null,null,[],-1]])",
                                   "invalid value: integer `-1`, expected u32 at line 1 column 24"},
                      SegmentsCase{"EndMsFraction", R"([[0,1.0,""]])",
                                   "invalid type: floating point `1.0`, expected u32 at line 1 column 7"},
                      SegmentsCase{"WordsNull", R"([{"start_ms":0,"end_ms":5,"text":"","words":null}])",
                                   "invalid type: null, expected a sequence at line 1 column 48"}),
    [](const auto& info) { return info.param.name; });

using WordsCase = BelowRootCase<std::vector<Word>>;
class WordLists : public ::testing::TestWithParam<WordsCase> {};
TEST_P(WordLists, ReadWholeOrNotAtAll) { check_below_root(GetParam(), deserialize_word); }
// A word has no optional members, so its array form takes exactly three elements: two are too few,
// and with four the error points at the fourth, the 7 in column 12. The object and array forms may
// be mixed in one list.
INSTANTIATE_TEST_SUITE_P(
    TranscriptReaders, WordLists,
    ::testing::Values(WordsCase{"BothForms", R"([["hi",0,10],{"end_ms":20,"text":"ho","start_ms":10}])",
                                std::vector<Word>{{"hi", 0, 10}, {"ho", 10, 20}}},
                      WordsCase{"TextTwice", R"([{"text":"hi","start_ms":1,"end_ms":2,"text":"ho"}])",
                                "duplicate field `text` at line 1 column 44"},
                      WordsCase{"ArrayOfTwo", R"([["hi",5]])",
                                "invalid length 2, expected struct Word with 3 elements at line 1 column 9"},
                      WordsCase{"ArrayOfFour", R"([["hi",5,6,7]])", "trailing characters at line 1 column 12"},
                      WordsCase{"AString", R"(["hi"])",
                                "invalid type: string \"hi\", expected struct Word at line 1 column 5"}),
    [](const auto& info) { return info.param.name; });

// Counted from the outermost bracket of the words list: 127 open levels
// read, the 128th fails and no list is returned.
TEST(TranscriptReaders, WordsNestUpToTheLimitAndNoFurther) {
  // Builds a list holding one word whose unknown member "x" carries the nesting. levels must be at
  // least 2, because a negative inner would turn into a huge string length.
  const auto words_with_depth = [](int levels) {
    const int inner = levels - 2;  // the list's bracket and the word's brace
    return R"([{"text":"a","start_ms":0,"end_ms":1,"x":)" + std::string(inner, '[') + std::string(inner, ']') + "}]";
  };
  // 127 levels are the list, the word and 125 brackets under "x".
  const std::string deepest_read = words_with_depth(127);
  json::Reader ok(deepest_read);
  const auto read = deserialize_word(ok);
  ASSERT_TRUE(read) << read.error().to_string();
  // The nested value is skipped, so the word comes back as if "x" were absent. The extra
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(*read, (std::vector<Word>{{"a", 0, 1}}));
  // One bracket more, 126 under "x", and the read fails even though the value would have been
  // skipped.
  const std::string too_deep = words_with_depth(128);
  json::Reader deep(too_deep);
  const auto refused = deserialize_word(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace tavik::transcript
