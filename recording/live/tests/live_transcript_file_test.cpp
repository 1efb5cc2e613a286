/*
 * Checks the live transcript's file format from both sides: LiveTranscriptWriter appends one JSON
 * record per line, and read_live_transcript_lines turns the file back into lines. The tests pin
 * the exact text written, then feed the reader handwritten files to fix which records it accepts,
 * which it skips and how it reports those. The last test writes from two threads into a sealed
 * session, where the same two calls must work although the file no longer holds plain text.
 */
#include "tavik/live_pipeline/live_transcript_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

using tavik::testing::read_file;

using recording::LiveLineKind;
using recording::LiveTrack;
using recording::LiveWord;

// Builds a complete final line in which only the text and the times vary, so two calls with the
// same arguments compare equal. A start of 100 gives an end of 1000 and a word from 100 to 500.
// The word stays "hello" whatever the text is, which the sealed test relies on.
LiveTranscriptLine final_line(std::string text, std::uint32_t start_ms) {
  return LiveTranscriptLine{.track = LiveTrack::System,
                            .start_ms = start_ms,
                            .end_ms = start_ms + 900,
                            .text = std::move(text),
                            .final = true,
                            .received_at_unix = 1700000000,
                            .received_at_ms = 1700000000999,
                            .engine = "whisper-local",
                            .model = "whisper (CPU)",
                            .kind = LiveLineKind::Final,
                            .words = {LiveWord{"hello", start_ms, start_ms + 400}}};
}

TEST(LiveTranscriptFile, AppendsCompactLinesInOrder) {
  tavik::testing::TempDir dir;
  const auto path = dir / "live_transcript.jsonl";
  auto writer = LiveTranscriptWriter::open(path);
  ASSERT_TRUE(writer);
  LiveTranscriptLine interim;
  interim.start_ms = 5;
  interim.end_ms = 10;
  // The quote inside the text checks that it is escaped on the way out and restored on the way in.
  interim.text = "he\"llo";
  interim.kind = LiveLineKind::Interim;
  ASSERT_TRUE(writer->append(interim));
  ASSERT_TRUE(writer->append(final_line("hello", 100)));
  // The writer is still open here, so a line must be in the file by the time append returns. The
  // comparison fixes the key order and the lack of spaces, and shows that a line without words has
  // no "words" key, while empty engine and model names are written.
  EXPECT_EQ(read_file(path),
            "{\"track\":\"mic\",\"start_ms\":5,\"end_ms\":10,\"text\":\"he\\\"llo\",\"final\":false,"
            "\"received_at_unix\":0,\"received_at_ms\":0,\"engine\":\"\",\"model\":\"\",\"kind\":\"interim\"}\n"
            "{\"track\":\"system\",\"start_ms\":100,\"end_ms\":1000,\"text\":\"hello\",\"final\":true,"
            "\"received_at_unix\":1700000000,\"received_at_ms\":1700000000999,\"engine\":\"whisper-local\","
            "\"model\":\"whisper (CPU)\",\"kind\":\"final\",\"words\":[{\"text\":\"hello\",\"start_ms\":100,"
            "\"end_ms\":500}]}\n");
  const auto lines = read_live_transcript_lines(path);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<LiveTranscriptLine>{interim, final_line("hello", 100)}));
}

TEST(LiveTranscriptFile, SkipsLinesThatDoNotDecodeAndSaysWhere) {
  tavik::testing::TempDir dir;
  const auto path = dir / "live_transcript.jsonl";
  // Seven lines, of which two decode: the first object and the array, whose values are taken by
  // position as track, start, end, text, final and received time. The others are a blank line, an
  // unknown track, text after the object, a null engine and a record cut off in the middle.
  std::ofstream(path) << R"({"track":"mic","start_ms":1,"end_ms":2,"text":"a","final":true,"received_at_unix":3})"
                      << "\n  \n"
                      << R"({"track":"phone","start_ms":1,"end_ms":2,"text":"b","final":true,"received_at_unix":3})"
                      << "\n"
                      << R"({"track":"mic","start_ms":1,"end_ms":2,"text":"c","final":true,"received_at_unix":3} x)"
                      << "\n"
                      << R"({"track":"mic","start_ms":1,"end_ms":2,"text":"d","final":false,"received_at_unix":3,)"
                      << R"("engine":null})"
                      << "\n"
                      << R"(["system",4,5,"e",false,6])"
                      << "\n"
                      << R"({"track":"mic","start_ms":1,"end_ms":)";
  // Set up before the read, since the warnings it has to catch are logged during that call.
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto lines = read_live_transcript_lines(path);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ(lines->at(0).text, "a");
  EXPECT_EQ(lines->at(0).kind, LiveLineKind::Final);
  EXPECT_EQ(lines->at(1).text, "e");
  EXPECT_EQ(lines->at(1).kind, LiveLineKind::Final);  // no kind: final, whatever "final" says
  // Only the part before " undecodable" is compared, leaving the parser's wording out of this
  // test.
  std::vector<std::string> where;
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.target, "recording::live_transcript");
    where.push_back(record.message.substr(0, record.message.find(" undecodable")));
  }
  EXPECT_EQ(where, (std::vector<std::string>{"live_transcript line 1", "live_transcript line 2",
                                             "live_transcript line 3", "live_transcript line 5"}));
}

TEST(LiveTranscriptFile, ARepeatedKeyOrABadTrackValueMakesALineUndecodable) {
  tavik::testing::TempDir dir;
  const auto path = dir / "live_transcript.jsonl";
  std::ofstream(path)
      << R"({"track":"mic","start_ms":1,"end_ms":2,"text":"a","text":"b","final":true,)"
      << R"("received_at_unix":3})"
      << "\n"
      << R"({"track":{"mic":null},"start_ms":1,"end_ms":2,"text":"c","final":true,"received_at_unix":3})"
      << "\n"
      << R"({"track":["mic"],"start_ms":1,"end_ms":2,"text":"d","final":true,"received_at_unix":3})"
      << "\n";
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto lines = read_live_transcript_lines(path);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  // The surviving line gives its track as an object with a null value, which is accepted in place
  // of the plain string. The array form is not.
  EXPECT_EQ(lines->at(0).text, "c");
  std::vector<std::string> messages;
  for (const auto& record : log.records()) messages.push_back(record.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "live_transcript line 0 undecodable: duplicate field `text` at line 1 column 56",
                "live_transcript line 2 undecodable: invalid type: sequence, expected string or map at line 1 "
                "column 16"}));
}

TEST(LiveTranscriptFile, MissingFileIsAnError) {
  tavik::testing::TempDir dir;
  const auto lines = read_live_transcript_lines(dir / "live_transcript.jsonl");
  ASSERT_FALSE(lines);
  // A missing file is told apart from an empty transcript: the caller gets the system's error, not
  // an empty list.
  EXPECT_TRUE(lines.error().is(std::errc::no_such_file_or_directory));
}

TEST(LiveTranscriptFile, SealedSessionGetsSealedRecordsFromBothTracksWhole) {
  sealfile::testing::SealedProfile profile;
  // The session lies inside the sealed profile's sessions folder. The writer is opened just as for
  // a plain file; nothing in the call asks for sealing.
  const std::filesystem::path session = profile.sessions() / "s1";
  std::filesystem::create_directories(session);
  const auto path = session / "live_transcript.jsonl";
  auto writer = LiveTranscriptWriter::open(path);
  ASSERT_TRUE(writer);
  constexpr int PER_TRACK = 50;
  auto track = [&](std::string prefix) {
    for (int i = 0; i < PER_TRACK; ++i) ASSERT_TRUE(writer->append(final_line(prefix + std::to_string(i), i)));
  };
  // Both threads append through the same writer with no lock of their own, so append itself has to
  // keep records whole.
  std::jthread a(track, "a");
  std::jthread b(track, "b");
  // Joined by hand because a jthread would otherwise join only at the end of the scope, after the
  // file has been read.
  a.join();
  b.join();
  EXPECT_EQ(read_file(path).rfind("TSR1 1\n", 0), 0u);
  // Every line carries the word "hello", so finding it would mean that record contents stand in
  // the file as plain text.
  EXPECT_EQ(read_file(path).find("hello"), std::string::npos);
  const auto lines = read_live_transcript_lines(path);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u * PER_TRACK);
  // The threads may interleave in any way, so each prefix has its own counter. With next_a at 7,
  // the next line starting with "a" must be "a7"; a lost, repeated or swapped line breaks the
  // count.
  int next_a = 0;
  int next_b = 0;
  for (const LiveTranscriptLine& line : *lines) {
    int& next = line.text[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(line.text.substr(1), std::to_string(next++));  // each track's lines in its own order
  }
}

}  // namespace
}  // namespace tavik::live_pipeline
