/*
 * Checks how a session's notes are decoded from JSON, turned into context lines, and read from
 * disk. Parsing yields a document or nothing, and the context lines are built from a parsed
 * document. Reading a session directory goes through both plain and sealed files and gives the
 * same kind of document.
 */
#include "tavik/live_pipeline/session_notes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

struct LinesCase {
  std::string name;
  std::string json;
  std::vector<NoteContextLine> lines;
};

class NoteLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(NoteLines, ReadAsContext) {
  const auto document = parse_notes(GetParam().json);
  ASSERT_TRUE(document);
  EXPECT_EQ(note_context_lines(*document), GetParam().lines);
}

// Run texts are joined before splitting at newlines, so "Hello world" covers the stamps 5000 and
// 3000 and takes 3000, shown as 0:03. Splitting is at the newline alone, so a carriage return
// stays. Times are cut, not rounded: 3599999 ms is 59:59, and hours appear from 3600000 on.
// Annotations follow the runs whatever the key order, and neither is sorted by time. A null
// speaker becomes "the transcript".
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteLines,
    ::testing::Values(
        LinesCase{"LineSpansRunsAndTakesTheSmallestStamp",
                  R"({"runs":[{"text":"Hello ","stamp_ms":5000},{"text":"world\nnext","stamp_ms":3000}]})",
                  {{"[0:03] Note: Hello world", 3000}, {"[0:03] Note: next", 3000}}},
        LinesCase{"BlankRunsGiveNothing", R"({"runs":[{"text":" \t\n \n","stamp_ms":1}]})", {}},
        LinesCase{"CarriageReturnIsKept", "{\"runs\":[{\"text\":\"a\\r\\nb\"}]}", {{"Note: a\r", {}}, {"Note: b", {}}}},
        LinesCase{"RunsWithoutStamp", R"({"runs":[{"text":"plain"},{"stamp_ms":9000}]})", {{"Note: plain", {}}}},
        LinesCase{"AnnotationsFollowTheRunsUnsorted",
                  R"({"annotations":[{"at_ms":3723000,"speaker":"Ana","text":"good point"},
                                     {"at_ms":65000,"speaker":null}],
                      "runs":[{"text":"late","stamp_ms":3600000},{"text":"\nearly","stamp_ms":3599999}]})",
                  {{"[1:00:00] Note: late", 3600000},
                   {"[59:59] Note: early", 3599999},
                   {"[1:02:03] Note on Ana: good point", 3723000},
                   {"[1:05] Note on the transcript: ", 65000}}},
        LinesCase{
            "ArrayForms",
            R"([[["x",7000]],[[1000,null,"y"],[2000,"Bo"]]])",
            {{"[0:07] Note: x", 7000}, {"[0:01] Note on the transcript: y", 1000}, {"[0:02] Note on Bo: ", 2000}}},
        LinesCase{"EmptyObject", "{}", {}}, LinesCase{"EmptyArray", "[]", {}}),
    [](const auto& info) { return info.param.name; });

// One bad part refuses the whole document, and so do a repeated key, trailing text and empty
// input.
TEST(SessionNotes, UndecodableDocumentsGiveNoNotes) {
  for (const char* text : {R"({"annotations":[{"speaker":"Ana","text":"x"}]})",  // at_ms is required
                           R"({"runs":[["only text"]]})",                        // a run array needs both
                           R"({"runs":[],"runs":[]})", R"({"runs":5})", R"({} x)", ""}) {
    EXPECT_EQ(parse_notes(text), std::nullopt) << text;
  }
}

TEST(SessionNotes, ReadsPlainAndSealedFilesAndNothingElse) {
  tavik::testing::TempDir plain;
  EXPECT_EQ(read_notes(plain.path()), std::nullopt);  // missing
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(plain / "notes.json") << R"({"runs":[{"text":"plain note","stamp_ms":1000}]})";
  ASSERT_TRUE(read_notes(plain.path()));
  EXPECT_EQ(read_notes(plain.path())->runs.at(0).text, "plain note");

  sealfile::testing::SealedProfile profile;
  const std::filesystem::path session = profile.sessions() / "s1";
  std::filesystem::create_directories(session);
  ASSERT_TRUE(
      sealfile::write_session_file(session / "notes.json", std::string_view(R"({"runs":[{"text":"sealed"}]})")));
  // Shows that the file is not plain JSON on disk; otherwise the read below would merely repeat
  // the plain case.
  EXPECT_NE(std::ifstream(session / "notes.json").get(), '{');  // stored sealed
  const auto sealed = read_notes(session);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->runs.at(0).text, "sealed");

  // Opening truncates the valid note written earlier, so an empty result here comes from the cut
  // text.
  std::ofstream(plain / "notes.json") << "{\"runs\":";  // cut short
  EXPECT_EQ(read_notes(plain.path()), std::nullopt);
}

}  // namespace
}  // namespace tavik::live_pipeline
