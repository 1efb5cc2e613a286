/*
 * Exercises a session's telemetry file from end to end: lines go in through a sink or the stage
 * recorder, then the file is read back record by record and compared. Where a sink writes, it
 * lives in an inner block, so it is destroyed before the same file is appended to, trimmed or
 * read. Failure cases point at a folder that was never created and inspect the captured log
 * instead. The trimming rules are tested twice, on a whole file and on single lines, with the cut
 * at 5000 ms in both.
 */
#include "tavik/recorder_services/telemetry_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recorder_services {
namespace {

using tavik::testing::read_file;

TEST(TelemetryFile, AFolderWithoutRoomGivesADisabledSinkAndAWarning) {
  tavik::testing::TempDir dir;
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  // The sink pointer is dereferenced even after the failed open, so a caller gets a disabled sink
  // rather than null.
  auto sink = open_telemetry_sink(dir / "gone");
  EXPECT_FALSE(sink->enabled());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "recording::telemetry");
  // The text between the parentheses depends on the failure, so only the fixed start and end are
  // compared.
  EXPECT_TRUE(records[0].message.starts_with("telemetry open failed (")) << records[0].message;
  EXPECT_TRUE(records[0].message.ends_with("); this session records none")) << records[0].message;
}

TEST(TelemetryFile, StageRecordsFollowTheRecordingsLines) {
  sealfile::testing::SealedProfile profile;
  const auto session = profile.sessions() / "d8d1c2f0-0000-4000-8000-000000000004";
  std::filesystem::create_directories(session);
  {
    auto sink = open_telemetry_sink(session);
    ASSERT_TRUE(sink->enabled());
    send_jsonl_line(*sink, "{\"kind\":\"end\"}");
  }
  // The recorder opens the file by itself, after the sink is gone, and its record must land behind
  // the one already there.
  record_telemetry_stage(session, "transcribing");
  auto lines = sealfile::read_session_lines(session / session_store::TELEMETRY_FILE);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  ASSERT_TRUE((*lines)[1].record);
  const std::string stage(reinterpret_cast<const char*>((*lines)[1].record->data()), (*lines)[1].record->size());
  // The wall time is taken while the test runs, so the line is checked around that number.
  EXPECT_TRUE(stage.starts_with("{\"v\":1,\"wall_ms\":")) << stage;
  EXPECT_TRUE(stage.ends_with(",\"kind\":\"stage\",\"stage\":\"transcribing\"}")) << stage;
  // The raw file begins with a plain marker line, which is not counted among the two records read
  // back above.
  EXPECT_TRUE(read_file(session / session_store::TELEMETRY_FILE).starts_with("TSR1 1\n"));
}

TEST(TelemetryFile, AStageThatCannotBeWrittenIsOnlyLogged) {
  tavik::testing::TempDir dir;
  // The failure is logged at Debug, so the capture has to reach down to that level.
  tavik::testing::CapturedLog log(base::LogLevel::Debug);
  record_telemetry_stage(dir / "gone", "error");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::LogLevel::Debug);
  EXPECT_TRUE(records[0].message.starts_with("telemetry stage error: ")) << records[0].message;
}

TEST(TelemetryTrim, CutsWordsAtTheCutAndKeepsEverythingElseAsItStands) {
  sealfile::testing::SealedProfile profile;
  const auto session = profile.sessions() / "e8d1c2f0-0000-4000-8000-000000000005";
  std::filesystem::create_directories(session);
  const std::string header = R"({"v":1,"wall_ms":1,"kind":"header","app_version":"1.3.7"})";
  {
    auto sink = open_telemetry_sink(session);
    send_jsonl_line(*sink, header);
    // A word is judged by its start alone: "a" starts at 4999 and stays although it ends at 5100,
    // while "b" starts exactly at 5000 and goes. The shortened line is written anew, which is why
    // its members come back in alphabetical order.
    send_jsonl_line(*sink, R"({"v":1,"kind":"words","track":"mic","words":[["a",4999,5100,null],["b",5000,5200,7]]})");
    // No word here starts before the cut, so the whole line disappears instead of staying with an
    // empty list. The line that is not JSON and the one with no words vanish too.
    send_jsonl_line(*sink, R"({"v":1,"kind":"words","track":"mic","words":[["c",6000,6100,null]]})");
    send_jsonl_line(*sink, "not json");
    send_jsonl_line(*sink, R"({"v":1,"kind":"words","words":[]})");
    send_jsonl_line(*sink, R"({"v":1,"kind":"end","dropped":0})");
  }
  ASSERT_TRUE(trim_telemetry_words(session, 5000));
  auto lines = sealfile::read_session_lines(session / session_store::TELEMETRY_FILE);
  ASSERT_TRUE(lines);
  std::vector<std::string> texts;
  for (const auto& line : *lines) {
    ASSERT_TRUE(line.record);
    texts.emplace_back(reinterpret_cast<const char*>(line.record->data()), line.record->size());
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{header, R"({"kind":"words","track":"mic","v":1,"words":[["a",4999,5100,null]]})",
                                      R"({"v":1,"kind":"end","dropped":0})"}));
  EXPECT_TRUE(read_file(session / session_store::TELEMETRY_FILE).starts_with("TSR1 1\n")) << "still sealed";
}

struct TrimLineCase {
  const char* name;
  std::string line;
  // Empty when the line is to be removed from the file.
  std::optional<std::string> kept;
};

class TelemetryTrimLines : public ::testing::TestWithParam<TrimLineCase> {};

TEST_P(TelemetryTrimLines, KeepOnlyWhatStartsBeforeTheCut) {
  EXPECT_EQ(trim_telemetry_line(GetParam().line, 5000), GetParam().kept);
}

// The space after the comma in "OtherKind" shows that a line of another kind is returned as its
// original text, not written anew. In the last case "x" has no start and "y" a negative one, so
// only "z" at 10 survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelemetryTrimLines,
    ::testing::Values(
        TrimLineCase{"OtherKind", R"({"kind":"anchor", "audio_ms":9})", R"({"kind":"anchor", "audio_ms":9})"},
        TrimLineCase{"NotAnObject", "[1,2]", "[1,2]"}, TrimLineCase{"Empty", "", std::nullopt},
        TrimLineCase{"NoWords", R"({"kind":"words"})", std::nullopt},
        TrimLineCase{"WordsNotAnArray", R"({"kind":"words","words":{}})", std::nullopt},
        TrimLineCase{"ShortEntriesAndNegativeStarts", R"({"kind":"words","words":[["x"],["y",-1],["z",10]]})",
                     R"({"kind":"words","words":[["z",10]]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing to trim counts as success, and the call must not create the file.
TEST(TelemetryTrim, ASessionWithoutTelemetryIsLeftWithout) {
  tavik::testing::TempDir dir;
  EXPECT_TRUE(trim_telemetry_words(dir.path(), 5000));
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry.jsonl"));
}

}  // namespace
}  // namespace tavik::recorder_services
