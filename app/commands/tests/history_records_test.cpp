// The workflow run and integration history lines: which lines read, which
// are passed over, and that a bad line costs only itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik/commands/integration_history_records.h"
#include "tavik/commands/workflow_history_records.h"

namespace tavik::commands {
namespace {

// The base line for the run cases. It is also compared byte for byte with what json::write gives,
// so member order and the lack of spaces matter. The cases edit it by searching for text: "12"
// must first occur in duration_ms, and the run's own status must come before the status of the
// step.
const std::string RUN = R"({"run_id":"r1","at_unix_seconds":1700000000,"workflow_id":"w","workflow_name":"Send notes",)"
                        R"("session_id":"s","session_title":"Weekly","trigger":"finalized","status":"ok",)"
                        R"("steps":[{"label":"Push","status":"ok","duration_ms":12}]})";

// The record that RUN must read as. Change the two together.
WorkflowRunRecord run() {
  return WorkflowRunRecord{"r1",
                           1700000000,
                           "w",
                           "Send notes",
                           "s",
                           "Weekly",
                           WorkflowTrigger::Finalized,
                           "ok",
                           {StepRecord{"Push", "ok", 12}}};
}

// Replaces the first occurrence of `from` in the base line.
std::string edited(const std::string& base, const std::string& from, const std::string& to) {
  std::string line = base;
  const std::size_t at = line.find(from);
  // Text that is not found is reported, since an unchanged line would let a case pass or fail for
  // the wrong reason.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

// One line and what it must read as. The name ends up in the test name, so it holds no spaces or
// punctuation.
struct RunCase {
  std::string name;
  std::string line;
  std::optional<WorkflowRunRecord> expected;  // none: the line is passed over
};

class RunLines : public ::testing::TestWithParam<RunCase> {};

// Puts the case line in front of a good line and reads both through one cursor. A good case takes
// one call of its own; a bad one gets no call, because the call that returns the next record must
// step over it by itself. An empty result therefore means the end of the text, not a bad line.
TEST_P(RunLines, ReadOrArePassedOver) {
  const std::string text = GetParam().line + "\n" + RUN + "\n";
  HistoryCursor cursor(text);
  if (GetParam().expected) {
    EXPECT_EQ(parse_workflow_run_line(cursor), GetParam().expected);
  }
  // Either way the next good line comes next.
  EXPECT_EQ(parse_workflow_run_line(cursor), run());
  // The line feed after the last record must not give another one.
  EXPECT_FALSE(parse_workflow_run_line(cursor));
}

// Builds an expected record by naming just what differs from run(). The change works on a fresh
// copy, so cases do not affect each other.
WorkflowRunRecord with(auto change) {
  WorkflowRunRecord record = run();
  change(record);
  return record;
}

// Adds an unknown member holding the given number of nested arrays. The run object itself is one
// more level, so 126 arrays make a depth of 127, which still reads, and 127 arrays make 128, which
// does not. The limit thus holds even for a value that is then dropped.
std::string deep_line(int levels) {
  std::string nested;
  for (int i = 0; i < levels; ++i) nested += "[";
  for (int i = 0; i < levels; ++i) nested += "]";
  return edited(RUN, R"("status":"ok",)", R"("status":"ok","x":)" + nested + ",");
}

// A title may be null or absent; the other members tested that way must be there. Unknown members
// are dropped, but a known one given twice spoils the line. The array form needs exactly nine
// elements, with null holding the place of a missing title, and a step needs exactly three.
// Numbers must be written as integers, so 12.0 fails, while a duration may reach
// 18446744073709551615, the largest unsigned 64-bit value. A trigger is a lower-case name or an
// object with one such name set to null. One bad step costs the whole run.
INSTANTIATE_TEST_SUITE_P(
    HistoryRecords, RunLines,
    ::testing::Values(
        RunCase{"Plain", RUN, run()}, RunCase{"PaddedWithWhitespace", " \t" + RUN + " \r", run()},
        RunCase{"TitleNull", edited(RUN, R"("Weekly")", "null"), with([](auto& r) { r.session_title.reset(); })},
        RunCase{"TitleAbsent", edited(RUN, R"("session_title":"Weekly",)", ""),
                with([](auto& r) { r.session_title.reset(); })},
        RunCase{"UnknownMemberDropped", edited(RUN, R"("status":"ok",)", R"("status":"ok","host":{"a":[1]},)"), run()},
        RunCase{"EmptySteps", edited(RUN, R"([{"label":"Push","status":"ok","duration_ms":12}])", "[]"),
                with([](auto& r) { r.steps.clear(); })},
        RunCase{"StepAsArray", edited(RUN, R"({"label":"Push","status":"ok","duration_ms":12})", R"(["Push","ok",12])"),
                run()},
        RunCase{"StepUnknownMemberDropped", edited(RUN, R"("duration_ms":12)", R"("duration_ms":12,"note":null)"),
                run()},
        RunCase{"TriggerAsObject", edited(RUN, R"("finalized")", R"({"deleted":null})"),
                with([](auto& r) { r.trigger = WorkflowTrigger::Deleted; })},
        RunCase{"TriggerFinalizeFailed", edited(RUN, R"("finalized")", R"("finalize_failed")"),
                with([](auto& r) { r.trigger = WorkflowTrigger::FinalizeFailed; })},
        RunCase{"NegativeTime", edited(RUN, "1700000000", "-1"), with([](auto& r) { r.at_unix_seconds = -1; })},
        RunCase{"MaxDuration", edited(RUN, "12", "18446744073709551615"),
                with([](auto& r) { r.steps[0].duration_ms = 18446744073709551615ULL; })},
        RunCase{"ArrayForm", R"(["r1",1700000000,"w","Send notes","s","Weekly","finalized","ok",[["Push","ok",12]]])",
                run()},
        RunCase{"ArrayFormNullTitle",
                R"(["r1",1700000000,"w","Send notes","s",null,"finalized","ok",[["Push","ok",12]]])",
                with([](auto& r) { r.session_title.reset(); })},
        RunCase{"NestedAtTheLimit", deep_line(126), run()},
        // Passed over:
        RunCase{"Blank", "", std::nullopt}, RunCase{"Spaces", "   ", std::nullopt},
        RunCase{"CutShort", RUN.substr(0, RUN.size() / 2), std::nullopt},
        RunCase{"StepsAbsent", edited(RUN, R"(,"steps":[{"label":"Push","status":"ok","duration_ms":12}])", ""),
                std::nullopt},
        RunCase{"StepsNull", edited(RUN, R"([{"label":"Push","status":"ok","duration_ms":12}])", "null"), std::nullopt},
        RunCase{"RunIdAbsent", edited(RUN, R"("run_id":"r1",)", ""), std::nullopt},
        RunCase{"StatusNull", edited(RUN, R"("status":"ok","steps")", R"("status":null,"steps")"), std::nullopt},
        RunCase{"TriggerCapitalised", edited(RUN, R"("finalized")", R"("Finalized")"), std::nullopt},
        RunCase{"TriggerUnknown", edited(RUN, R"("finalized")", R"("created")"), std::nullopt},
        RunCase{"TriggerObjectWithEmptyObject", edited(RUN, R"("finalized")", R"({"deleted":{}})"), std::nullopt},
        RunCase{"TriggerObjectWithTwoMembers", edited(RUN, R"("finalized")", R"({"deleted":null,"imported":null})"),
                std::nullopt},
        RunCase{"StepDurationNegative", edited(RUN, "12", "-1"), std::nullopt},
        RunCase{"StepDurationFraction", edited(RUN, "12", "12.0"), std::nullopt},
        RunCase{"StepLabelNull", edited(RUN, R"("Push")", "null"), std::nullopt},
        RunCase{"StepMissingStatus", edited(RUN, R"("status":"ok","duration_ms")", R"("duration_ms")"), std::nullopt},
        RunCase{"StepMemberTwice", edited(RUN, R"("duration_ms":12)", R"("duration_ms":12,"duration_ms":12)"),
                std::nullopt},
        RunCase{"StepArrayOfFour",
                edited(RUN, R"({"label":"Push","status":"ok","duration_ms":12})", R"(["Push","ok",12,1])"),
                std::nullopt},
        RunCase{"TimeAsFraction", edited(RUN, "1700000000", "5.0"), std::nullopt},
        RunCase{"MemberTwice", edited(RUN, R"("run_id":"r1",)", R"("run_id":"r1","run_id":"r1",)"), std::nullopt},
        RunCase{"ArrayOfEight", R"(["r1",1700000000,"w","Send notes","s","finalized","ok",[]])", std::nullopt},
        RunCase{"ArrayOfTen", R"(["r1",1700000000,"w","Send notes","s",null,"finalized","ok",[],1])", std::nullopt},
        RunCase{"TwoObjects", RUN + RUN, std::nullopt}, RunCase{"AString", R"("run")", std::nullopt},
        RunCase{"NestedPastTheLimit", deep_line(127), std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The base line for the integration cases, also compared byte for byte with the written form, so
// its member order and spacing matter.
const std::string ENTRY =
    R"({"at_unix_seconds":1700000000,"session_id":"s","meeting_id":"m","meeting_title":"Weekly",)"
    R"("integration_id":"i","integration_name":"Hook","kind":"webhook","payloads_sent":["summary","notes"],"status":"sent"})";

// The entry that ENTRY must read as. Change the two together.
HistoryEntry entry() {
  return HistoryEntry{1700000000, "s", "m", "Weekly", "i", "Hook", "webhook", {"summary", "notes"}, "sent"};
}

// Works like RunCase: no expected entry means that the line must be stepped over.
struct EntryCase {
  std::string name;
  std::string line;
  std::optional<HistoryEntry> expected;
};

class EntryLines : public ::testing::TestWithParam<EntryCase> {};

// Follows the same plan as the run lines, with two differences in the text: the case line ends in
// a carriage return and line feed, and the good line after it has no line feed at all. Both forms
// must read.
TEST_P(EntryLines, ReadOrArePassedOver) {
  const std::string text = GetParam().line + "\r\n" + ENTRY;
  HistoryCursor cursor(text);
  if (GetParam().expected) {
    EXPECT_EQ(parse_history_entry(cursor), GetParam().expected);
  }
  EXPECT_EQ(parse_history_entry(cursor), entry());
  EXPECT_FALSE(parse_history_entry(cursor));
}

// The counterpart of with() for entries: a changed copy of entry().
HistoryEntry entry_with(auto change) {
  HistoryEntry result = entry();
  change(result);
  return result;
}

// The title is again the one member tested here that may be null or absent. Payloads must be an
// array of strings; it may be empty, and one number in it spoils the line. The time is a signed
// 64-bit integer, so 9223372036854775808, one above the largest, fails, as does 1.7e9. The array
// form has nine elements, and eight are refused. In the last case the bad byte costs just its own
// line, because the parser gets the text directly; read_workflow_history drops a whole file for
// such a byte.
INSTANTIATE_TEST_SUITE_P(
    HistoryRecords, EntryLines,
    ::testing::Values(
        EntryCase{"Plain", ENTRY, entry()},
        EntryCase{"TitleNull", edited(ENTRY, R"("Weekly")", "null"),
                  entry_with([](auto& e) { e.meeting_title.reset(); })},
        EntryCase{"TitleAbsent", edited(ENTRY, R"("meeting_title":"Weekly",)", ""),
                  entry_with([](auto& e) { e.meeting_title.reset(); })},
        EntryCase{"DuplicatePayloadsKept", edited(ENTRY, R"(["summary","notes"])", R"(["notes","notes"])"),
                  entry_with([](auto& e) {
                    // Order and repeats are kept: the payloads are a list, not a set.
                    e.payloads_sent = {"notes", "notes"};
                  })},
        EntryCase{"EmptyPayloads", edited(ENTRY, R"(["summary","notes"])", "[]"),
                  entry_with([](auto& e) { e.payloads_sent.clear(); })},
        EntryCase{"UnknownMemberDropped", edited(ENTRY, R"("kind")", R"("retry":3,"kind")"), entry()},
        EntryCase{"ArrayForm", R"([1700000000,"s","m","Weekly","i","Hook","webhook",["summary","notes"],"sent"])",
                  entry()},
        EntryCase{"PayloadsAbsent", edited(ENTRY, R"("payloads_sent":["summary","notes"],)", ""), std::nullopt},
        EntryCase{"PayloadsNull", edited(ENTRY, R"(["summary","notes"])", "null"), std::nullopt},
        EntryCase{"PayloadNotAString", edited(ENTRY, R"(["summary","notes"])", R"(["summary",1])"), std::nullopt},
        EntryCase{"KindAbsent", edited(ENTRY, R"("kind":"webhook",)", ""), std::nullopt},
        EntryCase{"TimeAsExponent", edited(ENTRY, "1700000000", "1.7e9"), std::nullopt},
        EntryCase{"TimeTooLarge", edited(ENTRY, "1700000000", "9223372036854775808"), std::nullopt},
        EntryCase{"ArrayOfEight", R"([1700000000,"s","m","i","Hook","webhook",["summary"],"sent"])", std::nullopt},
        EntryCase{"NotUtf8", "{\"session_id\":\"\xff\"}", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryRecords, AFileOfOnlyBadLinesEndsAtOnce) {
  // Five lines, none of them a run: a bare word, an open brace, a blank line, an array with none
  // of its nine elements, and a run cut after 40 bytes.
  const std::string text = "x\n{\n\n[]\n" + RUN.substr(0, 40);
  HistoryCursor cursor(text);
  // A single call passes over all five lines and reaches the end, so a caller that loops until the
  // result is empty never stops early at a bad line.
  EXPECT_FALSE(parse_workflow_run_line(cursor));
  EXPECT_TRUE(cursor.finished);
  EXPECT_FALSE(parse_workflow_run_line(cursor));
}

TEST(HistoryRecords, RecordsComeInFileOrderAroundBadLines) {
  const WorkflowRunRecord second = with([](auto& r) { r.run_id = "r2"; });
  // The good lines stand on both sides of a blank line and a line that is not JSON, and a run cut
  // after 30 bytes comes last, as an unfinished write would leave it.
  const std::string text = RUN + "\n\nnot json\n" + json::write(second).value() + "\r\n" + RUN.substr(0, 30);
  HistoryCursor cursor(text);
  std::vector<WorkflowRunRecord> records;
  while (auto record = parse_workflow_run_line(cursor)) records.push_back(std::move(*record));
  // Reading goes forward through the text, oldest line first; the newest first order belongs to
  // the functions that read whole folders.
  EXPECT_EQ(records, (std::vector<WorkflowRunRecord>{run(), second}));
}

// Compares text rather than records, since a reader that accepts members in other places would not
// notice a changed order. Reordering the fields that json::write goes through fails here.
TEST(HistoryRecords, WrittenLinesUseTheMemberOrderOfTheStore) {
  EXPECT_EQ(json::write(run()).value(), RUN);
  EXPECT_EQ(json::write(entry()).value(), ENTRY);
}

}  // namespace
}  // namespace tavik::commands
