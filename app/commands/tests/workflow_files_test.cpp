// The workflow stores as files and lines: workflows.json and
// workflow_queue.json read from JSON text and written indented, the steps of
// a history line, the run event's counters, and the condition and step
// readers' rules for text and for a parsed command argument.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "condition_nodes.h"
#include "record_outcome.h"
#include "tavik/commands/workflow_history_records.h"
#include "tavik/commands/workflow_queue_records.h"
#include "tavik/commands/workflow_records.h"

namespace tavik::commands {
namespace {

using test::all;
using test::any;
using test::has_tag;
using test::outcome;
using test::title_contains;

// The seven members of a workflow in order, with the condition and actions
// given.
std::string workflow_text(std::string_view condition, std::string_view actions, std::string_view rest = "") {
  // The condition and actions are pasted in as raw JSON, and rest follows the last member, so it
  // must start with a comma. With an empty rest the text ends in ":1}", which some cases find and
  // replace to try other creation times. If another member came last, find would return npos and
  // replace would throw std::out_of_range.
  return std::string(R"({"id":"w","name":"n","enabled":true,"trigger":"finalized","condition":)") +
         std::string(condition) + R"(,"actions":)" + std::string(actions) + R"(,"created_at_unix_seconds":1)" +
         std::string(rest) + "}";
}

// Shared by the tables for workflows, queued runs and history steps; each table feeds input to its
// own reader.
struct WorkflowTextCase {
  std::string name;
  std::string input;
  std::string error;  // empty: reads
};

// --- workflows.json ---------------------------------------------------------

class WorkflowText : public ::testing::TestWithParam<WorkflowTextCase> {};

// A successful read has the empty string as its outcome, so one comparison covers both kinds of
// case, and a changed word in an error text fails the test.
TEST_P(WorkflowText, ReadsOrFailsWithTheExactText) {
  EXPECT_EQ(outcome(deserialize_workflow(GetParam().input)), GetParam().error);
}

// The shortest complete condition, for cases whose fault lies in another member.
const std::string ALL_EMPTY = R"({"type":"all","children":[]})";

// Members are read in text order, so a wrong value is reported before later members are missed: a
// null enabled fails although trigger is absent too. Missing members are reported in declaration
// order, hence `id` before `actions`. 18446744073709551615 still arrives as an integer and fails
// by range, while one more arrives as floating point and fails by type. Array lengths leave out
// the tag, so ["run_prompt","p1"] has length 1. A numeric tag is refused for an action and for the
// top condition, but within children it is an index from 0 to 4.
INSTANTIATE_TEST_SUITE_P(
    WorkflowFiles, WorkflowText,
    ::testing::Values(
        WorkflowTextCase{"ReverseOrder",
                         R"({"created_at_unix_seconds":-1,"actions":[],"condition":{"type":"all","children":[]},)"
                         R"("trigger":{"imported":null},"enabled":false,"name":"","id":""})",
                         ""},
        WorkflowTextCase{"ExtraKeyHoldingAnObject", workflow_text(ALL_EMPTY, "[]", R"(,"note":{"a":[1,{"b":null}]})"),
                         ""},
        WorkflowTextCase{"ArrayForm", R"(["w","n",true,"deleted",{"type":"any","children":[]},[],5])", ""},
        WorkflowTextCase{"ArrayFormOfSix", R"(["w","n",true,"deleted",{"type":"any","children":[]},[]])",
                         "invalid length 6, expected struct Workflow with 7 elements"},
        WorkflowTextCase{
            "NoActions",
            R"({"id":"w","name":"n","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},)"
            R"("created_at_unix_seconds":1})",
            "missing field `actions`"},
        WorkflowTextCase{"NoIdNoActions",
                         R"({"name":"n","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},)"
                         R"("created_at_unix_seconds":1})",
                         "missing field `id`"},
        WorkflowTextCase{"NullEnabled", R"({"id":"w","name":"n","enabled":null})",
                         "invalid type: null, expected a boolean"},
        WorkflowTextCase{"NumericName", R"({"id":"w","name":5})", "invalid type: integer `5`, expected a string"},
        WorkflowTextCase{
            "TriggerInOtherCase", R"({"id":"w","name":"n","enabled":true,"trigger":"Finalized"})",
            "unknown variant `Finalized`, expected one of `finalized`, `deleted`, `imported`, `finalize_failed`"},
        WorkflowTextCase{"TriggerUnitWithValue", R"({"id":"w","name":"n","enabled":true,"trigger":{"imported":true}})",
                         "invalid type: boolean `true`, expected unit"},
        WorkflowTextCase{"TriggerNull", R"({"id":"w","name":"n","enabled":true,"trigger":null})", "expected value"},
        WorkflowTextCase{"TriggerNumber", R"({"id":"w","name":"n","enabled":true,"trigger":3})", "expected value"},
        WorkflowTextCase{"FractionalCreation",
                         workflow_text(ALL_EMPTY, "[]").replace(workflow_text(ALL_EMPTY, "[]").find(":1}"), 3, ":1.5}"),
                         "invalid type: floating point `1.5`, expected i64"},
        WorkflowTextCase{"CreationPast64Bits",
                         workflow_text(ALL_EMPTY, "[]")
                             .replace(workflow_text(ALL_EMPTY, "[]").find(":1}"), 3, ":18446744073709551616}"),
                         "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        WorkflowTextCase{"CreationAtU64Max",
                         workflow_text(ALL_EMPTY, "[]")
                             .replace(workflow_text(ALL_EMPTY, "[]").find(":1}"), 3, ":18446744073709551615}"),
                         "invalid value: integer `18446744073709551615`, expected i64"},
        WorkflowTextCase{"NullActions", workflow_text(ALL_EMPTY, "null"), "invalid type: null, expected a sequence"},
        WorkflowTextCase{"UnknownActionType",
                         workflow_text(ALL_EMPTY, R"([{"type":"send_to_integration","integration_id":"i"}])"),
                         "unknown variant `send_to_integration`, expected one of `run_prompt`, `push_integration`"},
        WorkflowTextCase{"NumericActionType", workflow_text(ALL_EMPTY, R"([{"type":1,"prompt_id":"p"}])"),
                         "invalid type: integer `1`, expected variant identifier"},
        WorkflowTextCase{"ZeroActionType", workflow_text(ALL_EMPTY, R"([{"type":0,"prompt_id":"p1"}])"),
                         "invalid type: integer `0`, expected variant identifier"},
        WorkflowTextCase{
            "ActionTypeTwice",
            workflow_text(ALL_EMPTY, R"([{"type":"push_integration","type":"push_integration","integration_id":"i"}])"),
            "duplicate field `type`"},
        WorkflowTextCase{"ActionFieldTwice",
                         workflow_text(ALL_EMPTY, R"([{"type":"run_prompt","prompt_id":"p","prompt_id":"q"}])"),
                         "duplicate field `prompt_id`"},
        WorkflowTextCase{
            "SecondActionFails",
            workflow_text(ALL_EMPTY, R"([{"type":"push_integration","integration_id":"i"},{"type":"run_prompt"}])"),
            "missing field `prompt_id`"},
        WorkflowTextCase{"ShortRunPromptArray", workflow_text(ALL_EMPTY, R"([["run_prompt","p1"]])"),
                         "invalid length 1, expected struct variant ActionStep::RunPrompt with 3 elements"},
        WorkflowTextCase{"LongPushArray", workflow_text(ALL_EMPTY, R"([["push_integration","i1","x"]])"),
                         "invalid length 2, expected 1 element in sequence"},
        WorkflowTextCase{"LongRunPromptArray", workflow_text(ALL_EMPTY, R"([["run_prompt","p1",null,null,1]])"),
                         "invalid length 4, expected 3 elements in sequence"},
        WorkflowTextCase{"StepAsString", workflow_text(ALL_EMPTY, R"(["run_prompt"])"),
                         "invalid type: string \"run_prompt\", expected internally tagged enum ActionStep"},
        WorkflowTextCase{"RepeatedName", R"({"id":"w","name":"a","name":"b"})", "duplicate field `name`"},
        // Condition trees in the file's text.
        WorkflowTextCase{"NumericTagAtTheTop", workflow_text(R"({"type":2,"tag_id":"t1"})", "[]"),
                         "invalid type: integer `2`, expected variant identifier"},
        WorkflowTextCase{"NumericTagInChildren",
                         workflow_text(R"({"type":"any","children":[{"type":2,"tag_id":"t1"}]})", "[]"), ""},
        WorkflowTextCase{"NumericTagPastTheVariants",
                         workflow_text(R"({"type":"any","children":[{"type":7,"tag_id":"t1"}]})", "[]"),
                         "invalid value: integer `7`, expected variant index 0 <= i < 5"},
        WorkflowTextCase{"NegativeTagInChildren",
                         workflow_text(R"({"type":"any","children":[{"type":-1,"tag_id":"t1"}]})", "[]"),
                         "invalid type: integer `-1`, expected variant identifier"},
        WorkflowTextCase{"ConditionTypeTwice", workflow_text(R"({"type":"has_tag","tag_id":"t","type":"any"})", "[]"),
                         "duplicate field `type`"},
        WorkflowTextCase{
            "ChildTypeTwice",
            workflow_text(R"({"type":"all","children":[{"type":"has_tag","type":"any","tag_id":"t"}]})", "[]"),
            "duplicate field `type`"},
        WorkflowTextCase{
            "ChildFieldTwice",
            workflow_text(R"({"type":"all","children":[{"type":"has_tag","tag_id":"a","tag_id":"b"}]})", "[]"),
            "duplicate field `tag_id`"},
        WorkflowTextCase{"ChildrenNotAList",
                         workflow_text(R"({"type":"all","children":{"type":"has_tag","tag_id":"t1"}})", "[]"),
                         "invalid type: map, expected a sequence"},
        WorkflowTextCase{"EmptyConditionArray", workflow_text("[]", "[]"), "missing field `type`"},
        WorkflowTextCase{"ShortHasTagArray", workflow_text(R"(["has_tag"])", "[]"),
                         "invalid length 0, expected struct variant ConditionNode::HasTag with 1 element"},
        WorkflowTextCase{"LongHasTagArray", workflow_text(R"(["has_tag","a","b"])", "[]"),
                         "invalid length 2, expected 1 element in sequence"},
        WorkflowTextCase{"NullNeedle", workflow_text(R"({"type":"title_contains","needle":null})", "[]"),
                         "invalid type: null, expected a string"}),
    [](const auto& info) { return info.param.name; });

TEST(WorkflowFiles, TheTagMayComeAfterItsFieldAndFormsMayMix) {
  // The children come before the type that gives them meaning, so the reader cannot depend on
  // seeing the tag first. The three children use an object, an array and a numeric tag, where
  // index 2 stands for has_tag.
  const auto workflow = deserialize_workflow(workflow_text(
      R"({"children":[{"type":"has_tag","tag_id":"t1"},["title_contains","weekly"],{"type":2,"tag_id":"t2"}],"type":"any"})",
      R"([{"prompt_id":"p1","type":"run_prompt"},["run_prompt","p2",null,"exports"],)"
      R"({"type":"push_integration","integration_id":"i1","prompt_id":"ignored"}])"));
  ASSERT_TRUE(workflow) << workflow.error().to_string();
  EXPECT_EQ(workflow->condition, any({has_tag("t1"), title_contains("weekly"), has_tag("t2")}));
  // In the array form the values after the tag are positional: null fills send_to_integration and
  // "exports" lands in write_to_dir. The stray prompt_id on the push step is ignored as an unknown
  // key.
  EXPECT_EQ(workflow->actions, (std::vector<ActionStep>{RunPromptStep{"p1", std::nullopt, std::nullopt},
                                                        RunPromptStep{"p2", std::nullopt, "exports"},
                                                        PushIntegrationStep{"i1"}}));
}

TEST(WorkflowFiles, DeepTreesReadUpToTheNestingLimit) {
  // Each group adds two levels (its object and its children array) below
  // the file's own object and the workflows array.
  const auto nest = [](int groups) {
    std::string condition;
    // Even groups are "all" and odd ones "any", so the nesting passes through both kinds of group.
    for (int i = 0; i < groups; ++i) condition += i % 2 ? R"({"type":"any","children":[)" : R"({"type":"all","children":[)";
    condition += R"({"type":"has_tag","tag_id":"t"})";
    // Each group opened an object and an array, so both are closed here, innermost first.
    for (int i = 0; i < groups; ++i) condition += "]}";
    return R"({"workflows":[)" + workflow_text(condition, "[]") + "]}";
  };
  // With the workflow's own object there are three outer levels, then two for each group and one
  // for the leaf: 61 groups reach 3 + 122 + 1 = 126 levels and must read, while 63 reach 130 and
  // must fail. The 128 levels of 62 groups are not tested.
  EXPECT_TRUE(parse_workflows_file(nest(61)));
  const auto too_deep = parse_workflows_file(nest(63));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
}

TEST(WorkflowFiles, TheListIsAllOrNothing) {
  // Both members of the file may be left out: the schema version becomes 1 and the list empty.
  EXPECT_EQ(parse_workflows_file(R"({"workflows":[]})"), (WorkflowsFile{1, {}}));
  EXPECT_EQ(parse_workflows_file("{}"), (WorkflowsFile{1, {}}));
  // In the array form the first element is the schema version, and the absent list still becomes
  // empty. A Workflow in array form has no such leniency and needs all seven elements.
  EXPECT_EQ(parse_workflows_file(R"([3])"), (WorkflowsFile{3, {}}));
  EXPECT_EQ(outcome(parse_workflows_file(R"({"workflows":{}})")), "invalid type: map, expected a sequence");
  // Only an absent list gets the default; an explicit null is an error.
  EXPECT_EQ(outcome(parse_workflows_file(R"({"workflows":null})")), "invalid type: null, expected a sequence");
  // The first workflow is valid, yet the second one's error is the result of the whole read, so a
  // damaged entry cannot silently shorten the list. That entry has only an id, so name is the
  // first member found missing.
  EXPECT_EQ(outcome(parse_workflows_file("{\"workflows\":[" + workflow_text(ALL_EMPTY, "[]") + ",{\"id\":\"x\"}]}")),
            "missing field `name`");
}

TEST(WorkflowFiles, TriggersReadAsNamesOrOneMemberObjects) {
  EXPECT_EQ(deserialize_workflow_trigger(R"("finalize_failed")"), WorkflowTrigger::FinalizeFailed);
  // The object form takes one member whose value must be null; the workflow table shows `true` in
  // that place being refused.
  EXPECT_EQ(deserialize_workflow_trigger(R"({"deleted": null})"), WorkflowTrigger::Deleted);
  EXPECT_EQ(outcome(deserialize_workflow_trigger(R"("finalise")")),
            "unknown variant `finalise`, expected one of `finalized`, `deleted`, `imported`, `finalize_failed`");
}

// The quotes in the name make the writer escape something, and the trigger is one that the second
// workflow later replaces.
Workflow sample_workflow(std::vector<ActionStep> actions) {
  return Workflow{"wf1", "Standups \"daily\"", true, WorkflowTrigger::Imported,
                  all({has_tag("t1")}), std::move(actions), 1700000000};
}

TEST(WorkflowFiles, AreWrittenIndentedWithTypeFirstAndNullTargets) {
  // The first two steps cover both optional targets empty and both set; the second workflow has no
  // actions, to show how an empty list is written.
  WorkflowsFile file{1, {sample_workflow({RunPromptStep{"p1", std::nullopt, std::nullopt},
                                          RunPromptStep{"p2", "i9", "/tmp/out"}, PushIntegrationStep{"i1"}}),
                         sample_workflow({})}};
  // Both workflows come from the same helper, so the id has to be changed to tell them apart in
  // the output.
  file.workflows[1].id = "wf2";
  file.workflows[1].trigger = WorkflowTrigger::FinalizeFailed;
  // An empty list stays on one line as [] while a filled one is spread out, and the indent is two
  // spaces. Unset targets are written as null instead of being left out. The text is compared
  // whole, so member order, spacing and the lack of a final newline all count.
  const std::string expected = R"({
  "schema_version": 1,
  "workflows": [
    {
      "id": "wf1",
      "name": "Standups \"daily\"",
      "enabled": true,
      "trigger": "imported",
      "condition": {
        "type": "all",
        "children": [
          {
            "type": "has_tag",
            "tag_id": "t1"
          }
        ]
      },
      "actions": [
        {
          "type": "run_prompt",
          "prompt_id": "p1",
          "send_to_integration": null,
          "write_to_dir": null
        },
        {
          "type": "run_prompt",
          "prompt_id": "p2",
          "send_to_integration": "i9",
          "write_to_dir": "/tmp/out"
        },
        {
          "type": "push_integration",
          "integration_id": "i1"
        }
      ],
      "created_at_unix_seconds": 1700000000
    },
    {
      "id": "wf2",
      "name": "Standups \"daily\"",
      "enabled": true,
      "trigger": "finalize_failed",
      "condition": {
        "type": "all",
        "children": [
          {
            "type": "has_tag",
            "tag_id": "t1"
          }
        ]
      },
      "actions": [],
      "created_at_unix_seconds": 1700000000
    }
  ]
})";
  const auto text = serialize_workflows_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  // Reading the text back must give an equal value, which shows that writer and reader agree on
  // every member used here.
  EXPECT_EQ(parse_workflows_file(*text), file);
  // A default-constructed file already carries schema version 1, the same value the reader
  // supplies when the member is absent.
  EXPECT_EQ(serialize_workflows_file(WorkflowsFile{}), "{\n  \"schema_version\": 1,\n  \"workflows\": []\n}");
}

// --- command argument -------------------------------------------------------

TEST(WorkflowArgument, StepsFromTheParsedValueKeepTheTwoNameList) {
  // The argument is JSON that has already been parsed, and its reader words an unknown type
  // differently from the file reader: "expected `a` or `b`" here, "expected one of `a`, `b`"
  // there. Merging the two readers would change one of these texts.
  const auto steps = json::parse(R"([{"type":"send_to_integration","integration_id":"i1"}])");
  ASSERT_TRUE(steps);
  EXPECT_EQ(outcome(deserialize_action_step_ipc(*steps)),
            "unknown variant `send_to_integration`, expected `run_prompt` or `push_integration`");
  // Apart from that wording, these inputs give the same texts as the file reader. The function
  // takes the whole list, despite the singular in its name, so a lone step object is refused as a
  // map.
  const auto cases = std::vector<std::pair<std::string, std::string>>{
      {R"([{"type":"run_prompt","prompt_id":"p1"}])", ""},
      {R"([{"type":"run_prompt","prompt_id":"p1","send_to_integration":null,"write_to_dir":"exports"}])", ""},
      {R"({"type":"run_prompt","prompt_id":"p1"})", "invalid type: map, expected a sequence"},
      {R"(["run_prompt"])", "invalid type: string \"run_prompt\", expected internally tagged enum ActionStep"},
      {R"([{"type":0,"prompt_id":"p1"}])", "invalid type: integer `0`, expected variant identifier"},
      {R"([["run_prompt","p1"]])", "invalid length 1, expected struct variant ActionStep::RunPrompt with 3 elements"},
      {R"([["push_integration","i1","x"]])", "invalid length 2, expected 1 element in sequence"},
      {R"([{"type":"push_integration"}])", "missing field `integration_id`"},
      {R"([{"type":"push_integration","integration_id":"i1"},{"type":"run_prompt"}])", "missing field `prompt_id`"},
  };
  // Parsing is asserted apart from reading, so a typing mistake in the table is not taken for an
  // error of the step reader.
  for (const auto& [input, error] : cases) {
    const auto value = json::parse(input);
    ASSERT_TRUE(value) << input;
    EXPECT_EQ(outcome(deserialize_action_step_ipc(*value)), error) << input;
  }
  // The table only shows that this input reads; here the result is examined, with null becoming an
  // empty optional and "exports" staying in write_to_dir.
  const auto read = deserialize_action_step_ipc(*json::parse(
      R"([{"type":"run_prompt","prompt_id":"p1","send_to_integration":null,"write_to_dir":"exports"}])"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<ActionStep>{RunPromptStep{"p1", std::nullopt, "exports"}}));
}

TEST(WorkflowArgument, ANumericTagIsRefusedAtTheTopAndTakenInChildren) {
  // The same object is refused here as the root and accepted a few lines down as a child, so the
  // two levels follow different rules for the tag.
  const auto top = json::parse(R"({"type":2,"tag_id":"t1"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(outcome(condition_node_from_value(*top)), "invalid type: integer `2`, expected variant identifier");
  const auto nested = json::parse(R"({"type":"any","children":[{"type":2,"tag_id":"t1"}]})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(condition_node_from_value(*nested), any({has_tag("t1")}));
  // There are five variants, numbered 0 to 4, so 5 is the first index past the end.
  const auto past = json::parse(R"({"type":"any","children":[{"type":5,"tag_id":"t1"}]})");
  ASSERT_TRUE(past);
  EXPECT_EQ(outcome(condition_node_from_value(*past)), "invalid value: integer `5`, expected variant index 0 <= i < 5");
}

// --- workflow_queue.json ----------------------------------------------------

std::string run_text(std::string_view replace_key = "", std::string_view with = "") {
  // Kept in declaration order with values as raw JSON. The repeated tag and the negative creation
  // time are deliberate inputs: both must survive reading unchanged.
  std::vector<std::pair<std::string, std::string>> members = {
      {"run_id", R"("r1")"},          {"workflow_id", R"("w1")"}, {"workflow_name", R"("Hook")"},
      {"session_id", R"("s1")"},      {"session_title", R"("Weekly")"},
      {"tag_ids", R"(["a","a"])"},     {"trigger", R"("imported")"},
      {"actions", R"([{"type":"push_integration","integration_id":"i1"}])"},
      {"attempts", "2"},               {"created_at_unix_seconds", "-7"}};
  std::string text = "{";
  for (const auto& [key, value] : members) {
    // An empty replacement drops the member altogether. To give a member an empty string, pass the
    // two quote characters as the replacement. With no arguments no key matches, and the complete
    // run is produced.
    if (key == replace_key && with.empty()) continue;
    // Judged by the text so far and not by position, because the first member may itself have been
    // dropped; size 1 means only the opening brace is there.
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + (key == replace_key ? std::string(with) : value);
  }
  return text + "}";
}

class QueuedRunText : public ::testing::TestWithParam<WorkflowTextCase> {};

// Uses the same rule as the workflow table: an empty error means the run must read.
TEST_P(QueuedRunText, ReadsOrFailsWithTheExactText) {
  EXPECT_EQ(outcome(deserialize_queued_run(GetParam().input)), GetParam().error);
}

// Only session_title may be absent or null; tag_ids must be present and a list. For attempts, 0
// and 4294967295 are the accepted ends, -1 and 4294967296 fail by range, and 18446744073709551616
// fails by type because it arrives as floating point. 1.0 is refused as well, although its value
// is whole. In the array form all ten places must be filled, so an unset title is written as null.
INSTANTIATE_TEST_SUITE_P(
    WorkflowFiles, QueuedRunText,
    ::testing::Values(
        WorkflowTextCase{"Complete", run_text(), ""}, WorkflowTextCase{"NoTitle", run_text("session_title"), ""},
        WorkflowTextCase{"NullTitle", run_text("session_title", "null"), ""},
        WorkflowTextCase{"NumericTitle", run_text("session_title", "3"),
                         "invalid type: integer `3`, expected a string"},
        WorkflowTextCase{"NoTagIds", run_text("tag_ids"), "missing field `tag_ids`"},
        WorkflowTextCase{"NullTagIds", run_text("tag_ids", "null"), "invalid type: null, expected a sequence"},
        WorkflowTextCase{"NumericTagId", run_text("tag_ids", R"(["a",1])"),
                         "invalid type: integer `1`, expected a string"},
        WorkflowTextCase{"AttemptsZero", run_text("attempts", "0"), ""},
        WorkflowTextCase{"AttemptsAtU32Max", run_text("attempts", "4294967295"), ""},
        WorkflowTextCase{"AttemptsNegative", run_text("attempts", "-1"), "invalid value: integer `-1`, expected u32"},
        WorkflowTextCase{"AttemptsPastU32", run_text("attempts", "4294967296"),
                         "invalid value: integer `4294967296`, expected u32"},
        WorkflowTextCase{"AttemptsPast64Bits", run_text("attempts", "18446744073709551616"),
                         "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        WorkflowTextCase{"AttemptsFraction", run_text("attempts", "1.0"),
                         "invalid type: floating point `1.0`, expected u32"},
        WorkflowTextCase{"NullAttempts", run_text("attempts", "null"), "invalid type: null, expected u32"},
        WorkflowTextCase{"CreationPastI64", run_text("created_at_unix_seconds", "9223372036854775808"),
                         "invalid value: integer `9223372036854775808`, expected i64"},
        WorkflowTextCase{"CreationFraction", run_text("created_at_unix_seconds", "1.0"),
                         "invalid type: floating point `1.0`, expected i64"},
        WorkflowTextCase{
            "NoRunIdNoAttempts",
            R"({"workflow_id":"w","workflow_name":"n","session_id":"s","tag_ids":[],"trigger":"deleted","actions":[],)"
            R"("created_at_unix_seconds":1})",
            "missing field `run_id`"},
        WorkflowTextCase{"TitleTwice", R"({"session_title":null,"session_title":"x"})",
                         "duplicate field `session_title`"},
        WorkflowTextCase{
            "MisspeltTrigger", run_text("trigger", R"("finalise")"),
            "unknown variant `finalise`, expected one of `finalized`, `deleted`, `imported`, `finalize_failed`"},
        WorkflowTextCase{"UnknownActionType", run_text("actions", R"([{"type":"send_to_integration"}])"),
                         "unknown variant `send_to_integration`, expected one of `run_prompt`, `push_integration`"},
        WorkflowTextCase{"ArrayOfNine", R"(["r","w","n","s",null,[],"deleted",[],0])",
                         "invalid length 9, expected struct QueuedRun with 10 elements"},
        WorkflowTextCase{"ArrayOfTen", R"(["r","w","n","s",null,[],"deleted",[],0,5])", ""}),
    [](const auto& info) { return info.param.name; });

TEST(WorkflowFiles, QueuedRunsKeepTitlesAndTagsAsRead) {
  const auto run = deserialize_queued_run(run_text());
  ASSERT_TRUE(run);
  // Both copies of the tag "a" are kept, in order: the reader does not remove duplicates.
  EXPECT_EQ(*run, (QueuedRun{"r1", "w1", "Hook", "s1", "Weekly", {"a", "a"}, WorkflowTrigger::Imported,
                             {PushIntegrationStep{"i1"}}, 2, -7}));
  // An empty title is a value of its own and must not be merged with an absent one; the next two
  // lines show that an absent member and a null both give no title.
  EXPECT_EQ(deserialize_queued_run(run_text("session_title", R"("")"))->session_title, std::optional<std::string>(""));
  EXPECT_EQ(deserialize_queued_run(run_text("session_title"))->session_title, std::nullopt);
  EXPECT_EQ(deserialize_queued_run(R"(["r","w","n","s",null,[],"deleted",[],0,5])")->session_title, std::nullopt);
  // As with workflows, an absent schema version is read as 1.
  EXPECT_EQ(parse_queue_file(R"({"runs":[]})"), (QueueFile{1, {}}));
  EXPECT_EQ(outcome(parse_queue_file(R"({"runs":{}})")), "invalid type: map, expected a sequence");
  // The first run is valid and the second has an unknown action type; the error of the second
  // fails the whole file.
  EXPECT_EQ(outcome(parse_queue_file("{\"runs\":[" + run_text() + "," + run_text("actions", R"([{"type":"x"}])") + "]}")),
            "unknown variant `x`, expected one of `run_prompt`, `push_integration`");
}

TEST(WorkflowFiles, TheQueueIsWrittenIndentedInDeclarationOrder) {
  // The two runs sit at opposite ends: no title, no tags and 0 attempts against a title with a
  // backslash and an accented letter, two tags, the largest 32-bit count and a negative time.
  QueueFile file{1,
                 {QueuedRun{"r1", "w1", "Hook", "s1", std::nullopt, {}, WorkflowTrigger::Finalized,
                            {RunPromptStep{"p1", "i2", std::nullopt}}, 0, 1700000000},
                  QueuedRun{"r2", "w1", "Hook", "s2", "Café \\ notes", {"t1", "t2"}, WorkflowTrigger::Deleted, {},
                            std::numeric_limits<std::uint32_t>::max(), -1}}};
  const std::string expected = R"({
  "schema_version": 1,
  "runs": [
    {
      "run_id": "r1",
      "workflow_id": "w1",
      "workflow_name": "Hook",
      "session_id": "s1",
      "session_title": null,
      "tag_ids": [],
      "trigger": "finalized",
      "actions": [
        {
          "type": "run_prompt",
          "prompt_id": "p1",
          "send_to_integration": "i2",
          "write_to_dir": null
        }
      ],
      "attempts": 0,
      "created_at_unix_seconds": 1700000000
    },
    {
      "run_id": "r2",
      "workflow_id": "w1",
      "workflow_name": "Hook",
      "session_id": "s2",
      "session_title": "Café \\ notes",
      "tag_ids": [
        "t1",
        "t2"
      ],
      "trigger": "deleted",
      "actions": [],
      "attempts": 4294967295,
      "created_at_unix_seconds": -1
    }
  ]
})";
  const auto text = serialize_queue_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  // Equality after reading back also shows that 4294967295 and -1 pass through text without loss.
  EXPECT_EQ(parse_queue_file(*text), file);
}

// --- run history and the run event ------------------------------------------

class StepText : public ::testing::TestWithParam<WorkflowTextCase> {};

// Reads a single step alone, without the history line around it.
TEST_P(StepText, ReadsOrFailsWithTheExactText) {
  EXPECT_EQ(outcome(deserialize_step_record(GetParam().input)), GetParam().error);
}

// The status is plain text here: an empty one reads, so the reader holds it to no fixed list. The
// duration covers the full unsigned 64-bit range: 18446744073709551615 reads, one more turns into
// floating point and fails by type, and -1 fails by range. When label and status are both absent,
// label is named, as it is declared first.
INSTANTIATE_TEST_SUITE_P(
    WorkflowFiles, StepText,
    ::testing::Values(
        WorkflowTextCase{"AnyOrder", R"({"status":"error","label":"x","duration_ms":12})", ""},
        WorkflowTextCase{"EmptyStatus", R"({"label":"x","status":"","duration_ms":0})", ""},
        WorkflowTextCase{"ExtraObject", R"({"label":"x","status":"ok","duration_ms":1,"detail":{"a":[1]}})", ""},
        WorkflowTextCase{"ArrayForm", R"(["x","partial",5])", ""},
        WorkflowTextCase{"ShortArray", R"(["x","partial"])",
                         "invalid length 2, expected struct StepRecord with 3 elements"},
        WorkflowTextCase{"NoDuration", R"({"label":"x","status":"ok"})", "missing field `duration_ms`"},
        WorkflowTextCase{"NoLabelNoStatus", R"({"duration_ms":1})", "missing field `label`"},
        WorkflowTextCase{"NegativeDuration", R"({"label":"x","status":"ok","duration_ms":-1})",
                         "invalid value: integer `-1`, expected u64"},
        WorkflowTextCase{"FractionalDuration", R"({"label":"x","status":"ok","duration_ms":2.5})",
                         "invalid type: floating point `2.5`, expected u64"},
        WorkflowTextCase{"DurationPast64Bits", R"({"label":"x","status":"ok","duration_ms":18446744073709551616})",
                         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        WorkflowTextCase{"LargestDuration", R"({"label":"x","status":"ok","duration_ms":18446744073709551615})", ""},
        WorkflowTextCase{"NullStatus", R"({"label":"x","status":null,"duration_ms":1})",
                         "invalid type: null, expected a string"}),
    [](const auto& info) { return info.param.name; });

TEST(WorkflowFiles, AHistoryLineIsOneCompactLine) {
  // The values are chosen to strain the writer: an absent title, quotes and accented letters in
  // labels, and durations at both ends of the 64-bit range.
  WorkflowRunRecord run{"r1", 1700000000, "w1", "Hook", "s1", std::nullopt, WorkflowTrigger::FinalizeFailed, "partial",
                        {StepRecord{"Send to \"Hook\"", "ok", 0},
                         StepRecord{"Run prompt: ünï", "error", std::numeric_limits<std::uint64_t>::max()}}};
  // The newline that ends the record is part of the returned text, so a caller that appends lines
  // need not add one. No space follows a colon or comma, unlike in the two indented files.
  EXPECT_EQ(serialize_workflow_run_line(run),
            R"({"run_id":"r1","at_unix_seconds":1700000000,"workflow_id":"w1","workflow_name":"Hook","session_id":"s1",)"
            R"("session_title":null,"trigger":"finalize_failed","status":"partial","steps":[{"label":"Send to \"Hook\"",)"
            R"("status":"ok","duration_ms":0},{"label":"Run prompt: ünï","status":"error",)"
            R"("duration_ms":18446744073709551615}]})"
            "\n");
  // The same run with the two variable parts swapped: no steps where there were two, and a title
  // where there was none. Only the tail is compared, since the members before it are unchanged.
  run.steps.clear();
  run.session_title = "T";
  const auto line = serialize_workflow_run_line(run);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with(R"("session_title":"T","trigger":"finalize_failed","status":"partial","steps":[]})"
                              "\n"))
      << *line;
  HistoryCursor cursor(*line);
  // The cursor is given the line with its newline, so the reader has to cope with that ending and
  // still return an equal run.
  EXPECT_EQ(parse_workflow_run_line(cursor), run);
}

TEST(WorkflowFiles, TheRunEventCarriesItsCountersAsNumbers) {
  // The index starts at 0, so 0 with a count of 2 is the first of two steps. The event is compact
  // JSON and, unlike a history line, has no newline at its end.
  EXPECT_EQ(serialize_workflow_run_event(WorkflowRunEvent{"r1", "Hook", "s1", 0, 2, "Run prompt: Notes", "running"}),
            R"({"run_id":"r1","workflow_name":"Hook","session_id":"s1","step_index":0,"step_count":2,)"
            R"("step_label":"Run prompt: Notes","status":"running"})");
  // The largest 64-bit value has to come out digit for digit. A double cannot hold it and would
  // round it to 18446744073709551616, so the counters must stay integers all the way. An empty
  // label is still written as an empty string.
  EXPECT_EQ(serialize_workflow_run_event(WorkflowRunEvent{"r1", "Hook", "s1", 18446744073709551615u,
                                                          18446744073709551615u, "", "ok"}),
            R"({"run_id":"r1","workflow_name":"Hook","session_id":"s1","step_index":18446744073709551615,)"
            R"("step_count":18446744073709551615,"step_label":"","status":"ok"})");
}

}  // namespace
}  // namespace tavik::commands
