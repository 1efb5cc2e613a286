// The forgiving reader of a phone's live transcript: which lines it keeps,
// what it fills in, and its bounds, on texts and on real files.

#include "tavik/sync/phone_live_transcript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tavik/testing/temp_dir.h"

namespace tavik::sync {
namespace {

using recording::LiveTranscriptLine;

// One line the reader keeps, with just the six required members and no line feed at its end: a
// line counts only once its feed is there, so each case adds "\n" itself.
const std::string GOOD = R"({"track":"mic","start_ms":10,"end_ms":20,"text":"hello","final":true,"received_at_unix":5})";

// What GOOD must parse to, member for member; change the two together. The optional members stay
// at their defaults, so comparing with this also shows that the reader fills in nothing for them.
LiveTranscriptLine good_line(std::string text = "hello") {
  LiveTranscriptLine line;
  line.track = recording::LiveTrack::Mic;
  line.start_ms = 10;
  line.end_ms = 20;
  line.text = std::move(text);
  line.final = true;
  line.received_at_unix = 5;
  return line;
}

// The expected value of the EveryMember case, whose JSON is written out there by hand with the
// same values. Its "kind" has no counterpart here, since a kept line comes out without it.
LiveTranscriptLine full_line() {
  LiveTranscriptLine line = good_line("two words");
  line.received_at_ms = 5123;
  line.engine = "nemotron";
  line.model = "nemotron-0.6b";
  line.words = {recording::LiveWord{"two", 10, 14}, recording::LiveWord{"words", 15, 20}};
  return line;
}

// `line` with one member's text replaced: {"text":"hello"} -> {"text":X}.
std::string with(std::string_view from, std::string_view to) {
  std::string line = GOOD;
  // Only the first match is replaced. Text that does not occur in GOOD makes find return npos and
  // replace throw std::out_of_range, so a mistyped member cannot pass as an unchanged good line.
  line.replace(line.find(from), from.size(), to);
  return line;
}

// The whole text handed to the parser, and the lines expected from it in order; an empty `kept`
// means that every line is dropped.
struct TranscriptReadCase {
  std::string name;
  std::string text;
  std::vector<LiveTranscriptLine> kept;
};

class PhoneTranscripts : public ::testing::TestWithParam<TranscriptReadCase> {};

TEST_P(PhoneTranscripts, KeepOnlyCompleteFinalMicrophoneLines) {
  EXPECT_EQ(parse_phone_live_transcript(GetParam().text), GetParam().kept);
}

// A bad line is dropped alone and the lines after it are still read. Integers must be written as
// plain digits: 1e1 is refused though it equals 10, and 4294967296 is 2^32, one past the largest
// 32-bit value. An optional member may be missing but not null or malformed, and of a repeated
// member the last wins. The closing lambda names each test after its case, so names must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    PhoneLiveTranscript, PhoneTranscripts,
    ::testing::Values(
        TranscriptReadCase{"Empty", "", {}}, TranscriptReadCase{"OneGoodLine", GOOD + "\n", {good_line()}},
        TranscriptReadCase{"SecondLineWithoutFeed", GOOD + "\n" + with("hello", "partial"), {good_line()}},
        TranscriptReadCase{"OneLineWithoutFeed", GOOD, {}},
        TranscriptReadCase{"UnknownKindIsRemoved",
                           with("\"final\":true", "\"final\":true,\"kind\":\"partial\"") + "\n",
                           {good_line()}},
        TranscriptReadCase{"InterimKindIsRemovedToo",
                           with("\"final\":true", "\"kind\":\"interim\",\"final\":true") + "\n",
                           {good_line()}},
        TranscriptReadCase{"NotFinal", with("\"final\":true", "\"final\":false") + "\n", {}},
        TranscriptReadCase{"SystemTrack", with("\"mic\"", "\"system\"") + "\n", {}},
        TranscriptReadCase{"NegativeStart", with("\"start_ms\":10", "\"start_ms\":-1") + "\n", {}},
        TranscriptReadCase{"FractionalStart", with("\"start_ms\":10", "\"start_ms\":1.5") + "\n", {}},
        TranscriptReadCase{"ExponentStart", with("\"start_ms\":10", "\"start_ms\":1e1") + "\n", {}},
        TranscriptReadCase{"StartBeyond32Bits", with("\"start_ms\":10", "\"start_ms\":4294967296") + "\n", {}},
        TranscriptReadCase{"NullText", with("\"hello\"", "null") + "\n", {}},
        TranscriptReadCase{"NullEngine", with("\"final\":true", "\"final\":true,\"engine\":null") + "\n", {}},
        TranscriptReadCase{"TextTwiceKeepsTheLast",
                           with("\"final\":true", "\"final\":true,\"text\":\"later\"") + "\n",
                           {good_line("later")}},
        TranscriptReadCase{
            "ExtraMemberIgnored", with("\"final\":true", "\"final\":true,\"speaker\":\"A\"") + "\n", {good_line()}},
        TranscriptReadCase{"UnknownTrack", with("\"mic\"", "\"mic_aec\"") + "\n", {}},
        TranscriptReadCase{"MissingRequiredMember", with(",\"received_at_unix\":5", "") + "\n", {}},
        TranscriptReadCase{"ArrayOfTheSixValues", "[\"mic\",10,20,\"hello\",true,5]\n", {}},
        TranscriptReadCase{"MalformedWord",
                           with("\"final\":true", "\"final\":true,\"words\":[{\"text\":\"a\",\"start_ms\":1}]") + "\n",
                           {}},
        TranscriptReadCase{
            "EveryMember",
            R"({"track":"mic","start_ms":10,"end_ms":20,"text":"two words","final":true,"received_at_unix":5,)"
            R"("received_at_ms":5123,"engine":"nemotron","model":"nemotron-0.6b","kind":"final",)"
            R"("words":[{"text":"two","start_ms":10,"end_ms":14},{"text":"words","start_ms":15,"end_ms":20}]})"
            "\n",
            {full_line()}},
        TranscriptReadCase{"BlankLinesSpacesAndCrlf",
                           "\n   \n\xc2\xa0\xe3\x80\x80\n" + GOOD + "\r\n\r\n" + with("hello", "again") + "\r\n",
                           {good_line(), good_line("again")}},
        TranscriptReadCase{"InvalidUtf8Skipped", with("hello", "he\xffllo") + "\n" + GOOD + "\n", {good_line()}},
        TranscriptReadCase{"TrailingGarbageSkipped", GOOD + " x\n" + GOOD + " \n", {good_line()}},
        TranscriptReadCase{"BrokenJsonSkipped", "{\"track\":\n" + GOOD + "\n", {good_line()}}),
    [](const auto& info) { return info.param.name; });

TEST(PhoneTranscriptBudget, CountsEveryExaminedLine) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "x\n";
  text += GOOD + "\n";
  EXPECT_TRUE(parse_phone_live_transcript(text).empty());

  // One unusable line fewer and the good line is reached.
  EXPECT_EQ(parse_phone_live_transcript(text.substr(2)), std::vector<LiveTranscriptLine>{good_line()});
}

// A call skips unusable lines until it finds one to return, so "{}" costs the caller no empty
// result: the second call already gives "second".
TEST(PhoneTranscriptReader, HandsOutLinesOneAtATime) {
  const std::string text = GOOD + "\n{}\n" + with("hello", "second") + "\n";
  PhoneLineReader reader(text);
  EXPECT_EQ(deserialize_live_transcript_line(reader), good_line());
  EXPECT_EQ(deserialize_live_transcript_line(reader), good_line("second"));
  EXPECT_EQ(deserialize_live_transcript_line(reader), std::nullopt);
  // Asking again past the end is allowed and gives nullopt again; the reader does not start over.
  EXPECT_EQ(deserialize_live_transcript_line(reader), std::nullopt);
}

void write_transcript_file(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps every feed one byte, which the byte bounds of the cases count on. The stream
  // closes on return, so the text is in the file before it is read.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// `limits` holds, in order, the most lines examined, the most bytes in a line and the most bytes
// read of the file; {} takes the defaults.
struct FileCase {
  std::string name;
  std::string text;
  PhoneTranscriptLimits limits;
  std::vector<LiveTranscriptLine> kept;
};

class PhoneTranscriptFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(PhoneTranscriptFiles, AreReadWithinTheirBounds) {
  testing::TempDir dir;
  const auto path = dir / "live_transcript.jsonl";
  write_transcript_file(path, GetParam().text);
  const auto lines = read_phone_live_transcript(path, GetParam().limits);
  // Stops the test on a read error, before the result is dereferenced below.
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, GetParam().kept);
}

// Built from GOOD during static initialization, so it must stay below GOOD in this file. With G as
// GOOD's size, its lines take G, G - 2 and G bytes, each plus a feed.
const std::string THREE_LINES = GOOD + "\n" + with("hello", "two") + "\n" + with("hello", "three") + "\n";

// Each bounded case tightens one limit and leaves the others too wide to matter. The 200 w's make
// a line of G + 195 bytes against a limit of G + 20, while "three" is as long as "hello" and fits.
// The first two of THREE_LINES take 2G bytes with their feeds: a total of 2G + 12 leaves 12 bytes
// of the third, which is dropped, and a total of exactly 2G ends on the second's feed, so that
// line still counts.
INSTANTIATE_TEST_SUITE_P(
    PhoneLiveTranscript, PhoneTranscriptFiles,
    ::testing::Values(
        FileCase{"WholeFile", THREE_LINES, {}, {good_line(), good_line("two"), good_line("three")}},
        FileCase{"PartialLastLine", GOOD + "\n" + with("hello", "two").substr(0, 30), {}, {good_line()}},
        FileCase{"TooManyLines", THREE_LINES, PhoneTranscriptLimits{2, 1 << 20, 1 << 20},
                 {good_line(), good_line("two")}},
        FileCase{"OversizedLineSkippedUnparsed",
                 GOOD + "\n" + with("hello", std::string(200, 'w')) + "\n" + with("hello", "three") + "\n",
                 PhoneTranscriptLimits{200000, GOOD.size() + 20, 1 << 20}, {good_line(), good_line("three")}},
        // The byte bound cuts the third line; the cut line is dropped like a
        // partial last line.
        FileCase{"TotalSizeBound", THREE_LINES, PhoneTranscriptLimits{200000, 1 << 20, 2 * (GOOD.size() + 1) + 10},
                 {good_line(), good_line("two")}},
        FileCase{"TotalSizeEndingOnAFeed", THREE_LINES,
                 PhoneTranscriptLimits{200000, 1 << 20, GOOD.size() + 1 + with("hello", "two").size() + 1},
                 {good_line(), good_line("two")}}),
    [](const auto& info) { return info.param.name; });

// The failure reaches the caller as an error and not as an empty list. As a plain TEST it is
// listed without the PhoneLiveTranscript/ prefix of the parameterized cases, so the shared suite
// name does not clash.
TEST(PhoneTranscriptFiles, AMissingFileIsAnError) {
  testing::TempDir dir;
  EXPECT_FALSE(read_phone_live_transcript(dir / "absent.jsonl"));
}

}  // namespace
}  // namespace tavik::sync
