// Source paths read from a transcript stay inside the session folder.

#include "tavik/transcript/session_relative_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {
namespace {

// Puts each path through is_session_relative_path and through parse_chunk_transcript and expects
// the same verdict from both, so the reader cannot stop applying the check unnoticed.
struct PathCase {
  std::string path;
  bool accepted;
};

class SessionRelativePaths : public ::testing::TestWithParam<PathCase> {};
TEST_P(SessionRelativePaths, AreCheckedWhenATranscriptIsRead) {
  EXPECT_EQ(is_session_relative_path(GetParam().path), GetParam().accepted);
  // json::write escapes the path, so the case with a NUL character is still valid JSON and gets as
  // far as the path check.
  const std::string document = R"({"chunk_index":1,"tracks":[{"track":"mic","source_wav_relative":)" +
                               json::write(std::string(GetParam().path)).value() + R"(,"segments":[]}]})";
  const auto read = parse_chunk_transcript(document);
  EXPECT_EQ(read.has_value(), GetParam().accepted) << document;
  if (!GetParam().accepted && !read) {
    EXPECT_EQ(read.error().message(),
              "invalid value: " + json::found_string(GetParam().path) + ", expected a path inside the session folder");
  }
}
// Two dots count only as a whole path part: a..b/..c passes, while chunks/.. fails although it
// climbs no higher than the session folder. The explicit length 12 keeps the text after the NUL;
// without it the string would be mic.wav, an accepted path.
INSTANTIATE_TEST_SUITE_P(SessionTranscript, SessionRelativePaths,
                         ::testing::Values(PathCase{"chunks/0001/mic.wav", true}, PathCase{"mic.wav", true},
                                           PathCase{"./chunks//mic.wav", true}, PathCase{"a..b/..c", true},
                                           PathCase{"", true}, PathCase{"/etc/passwd", false},
                                           PathCase{"../other/mic.wav", false}, PathCase{"chunks/../../x", false},
                                           PathCase{"chunks/..", false}, PathCase{"..", false},
                                           PathCase{std::string("mic.wav\0.txt", 12), false}));

}  // namespace
}  // namespace tavik::transcript
