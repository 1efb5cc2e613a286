// The live transcript reader of the page.

#include "tavik/recording_control/live_readers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/foundation/profile.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recording_control {
namespace {

// Writes live_transcript.jsonl files into session folders under a temporary profile and compares
// the exact JSON array that read_live_transcript returns for them. The parent folders are made
// first, since an ofstream does not create them.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReadLiveTranscript, OnlyFinalLinesInFileOrderWithTheirTracks) {
  const tavik::testing::TempDir profile;
  const auto folder = foundation::session_dir(profile.path(), "tavik-100");
  // Four lines: an interim, a final, a damaged one and another final. The damaged line must be
  // skipped without ending the read, or the "system" line after it would be lost. The
  // received_at_unix member is left out of the result.
  write_file(folder / "live_transcript.jsonl",
             R"({"track":"mic","start_ms":0,"end_ms":900,"text":"hel","final":false,"received_at_unix":1})"
             "\n"
             R"({"track":"mic","start_ms":0,"end_ms":1200,"text":"hello all","final":true,"received_at_unix":1})"
             "\n"
             "this line is damaged\n"
             R"({"track":"system","start_ms":1500,"end_ms":4294967295,"text":"welcome \"in\"","final":true,)"
             R"("received_at_unix":2})"
             "\n");
  EXPECT_EQ(read_live_transcript(profile.path(), "tavik-100"),
            R"([{"track":"mic","start_ms":0,"end_ms":1200,"text":"hello all"},)"
            R"({"track":"system","start_ms":1500,"end_ms":4294967295,"text":"welcome \"in\""}])");
}

TEST(ReadLiveTranscript, NoFileOrAFolderInItsPlaceIsAnEmptyList) {
  const tavik::testing::TempDir profile;
  EXPECT_EQ(read_live_transcript(profile.path(), "tavik-missing"), "[]");
  // Here the path exists but is a directory, so a check for existence alone would not be enough to
  // give the empty list.
  std::filesystem::create_directories(foundation::session_dir(profile.path(), "tavik-dir") / "live_transcript.jsonl");
  EXPECT_EQ(read_live_transcript(profile.path(), "tavik-dir"), "[]");
  EXPECT_EQ(read_live_transcript(profile.path(), "../../etc"), "[]") << "an id never leaves the sessions folder";
}

}  // namespace
}  // namespace tavik::recording_control
