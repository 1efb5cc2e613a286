// Workflows and their condition trees: the compact form sent to the page
// and the reading rules for the file (JSON text) and the command argument
// (a parsed value).

#include "tavik/commands/workflow_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "condition_nodes.h"

namespace tavik::commands {
namespace {

using test::all;
using test::any;
using test::has_participant;
using test::has_tag;
using test::title_contains;

struct NodeCase {
  std::string name;
  std::string input;
  ConditionNode node;
  std::string written;
};

class ConditionNodes : public ::testing::TestWithParam<NodeCase> {};

TEST_P(ConditionNodes, ReadFromTextAndValueAndWriteBack) {
  const auto from_text = deserialize_condition_node(GetParam().input);
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  EXPECT_EQ(*from_text, GetParam().node);
  const auto value = json::parse(GetParam().input);
  ASSERT_TRUE(value);
  EXPECT_EQ(condition_node_from_value(*value), GetParam().node);
  EXPECT_EQ(serialize_condition_node(GetParam().node), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    WorkflowRecords, ConditionNodes,
    ::testing::Values(
        NodeCase{"TagAfterField", R"({"tag_id":"t1","type":"has_tag"})", has_tag("t1"),
                 R"({"type":"has_tag","tag_id":"t1"})"},
        NodeCase{"EmptyAny", R"({"type":"any","children":[]})", any({}), R"({"type":"any","children":[]})"},
        NodeCase{"UnknownKeyDropped", R"({"type":"has_tag","tag_id":"t1","note":"x"})", has_tag("t1"),
                 R"({"type":"has_tag","tag_id":"t1"})"},
        NodeCase{"NestedGroups",
                 R"({"type":"all","children":[{"type":"any","children":[{"type":"has_participant","contact_id":"c1"}]},)"
                 R"({"needle":" Stand\"up ","type":"title_contains"}]})",
                 all({any({has_participant("c1")}), title_contains(" Stand\"up ")}),
                 R"({"type":"all","children":[{"type":"any","children":[{"type":"has_participant","contact_id":"c1"}]},)"
                 R"({"type":"title_contains","needle":" Stand\"up "}]})"}),
    [](const auto& info) { return info.param.name; });

struct NodeErrorCase {
  std::string name;
  std::string input;
  std::string error;
  bool text_only;  // a repeated key: a parsed value already holds it once
};

class ConditionNodeErrors : public ::testing::TestWithParam<NodeErrorCase> {};

TEST_P(ConditionNodeErrors, FailWithTheReadersText) {
  const auto from_text = deserialize_condition_node(GetParam().input);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().message(), GetParam().error);
  if (GetParam().text_only) return;
  const auto value = json::parse(GetParam().input);
  ASSERT_TRUE(value);
  const auto from_value = condition_node_from_value(*value);
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    WorkflowRecords, ConditionNodeErrors,
    ::testing::Values(
        NodeErrorCase{"TypeInOtherCase", R"({"type":"Has_Tag","tag_id":"t1"})",
                      "unknown variant `Has_Tag`, expected one of `all`, `any`, `has_tag`, `has_participant`, "
                      "`title_contains`",
                      false},
        NodeErrorCase{"NeedleMissing", R"({"type":"title_contains"})", "missing field `needle`", false},
        NodeErrorCase{"InnerGroupWithoutChildren", R"({"type":"all","children":[{"type":"any"}]})",
                      "missing field `children`", false},
        NodeErrorCase{"NumericContactId", R"({"type":"has_participant","contact_id":7})",
                      "invalid type: integer `7`, expected a string", false},
        NodeErrorCase{"NoType", R"({"tag_id":"t1"})", "missing field `type`", false},
        NodeErrorCase{"TypeNotAString", R"({"tag_id":"t1","type":5})",
                      "invalid type: integer `5`, expected variant identifier", false},
        NodeErrorCase{"TypeTwice", R"({"type":"has_tag","type":"has_tag","tag_id":"t1"})", "duplicate field `type`",
                      true},
        NodeErrorCase{"FieldTwice", R"({"type":"has_tag","tag_id":"t1","tag_id":"t2"})", "duplicate field `tag_id`",
                      true},
        NodeErrorCase{"NotAnObject", R"("has_tag")",
                      "invalid type: string \"has_tag\", expected internally tagged enum ConditionNode", false}),
    [](const auto& info) { return info.param.name; });

TEST(ConditionNodeErrors, RepeatedKeysOfAnArgumentKeepTheirLastValue) {
  // The page's text collapses to one value per key before the reader sees
  // it, so the argument form of the TypeTwice case above reads.
  json::Object members;
  members.insert_or_assign("type", json::Value("has_tag"));
  members.insert_or_assign("tag_id", json::Value("t2"));
  EXPECT_EQ(condition_node_from_value(json::Value(members)), has_tag("t2"));
}

// The children member as workflows.json holds it: written into a pretty
// writer that stands inside the group's object.
std::string pretty_group(std::string_view type, const std::vector<ConditionNode>& children) {
  json::Writer writer(json::Style::Pretty);
  writer.begin_object();
  writer.key("type");
  writer.string(type);
  serialize_condition_children(writer, children);
  writer.end_object();
  return writer.take_result().value();
}

TEST(ConditionChildren, AnEmptyGroupHasAnEmptyArray) {
  EXPECT_EQ(pretty_group("any", {}), "{\n  \"type\": \"any\",\n  \"children\": []\n}");
}

TEST(ConditionChildren, AreWrittenInListOrderOneLevelDeeper) {
  const std::vector<ConditionNode> children = {has_tag("t1"), any({}), title_contains("a \"b\"")};
  const std::string expected =
      "{\n"
      "  \"type\": \"all\",\n"
      "  \"children\": [\n"
      "    {\n"
      "      \"type\": \"has_tag\",\n"
      "      \"tag_id\": \"t1\"\n"
      "    },\n"
      "    {\n"
      "      \"type\": \"any\",\n"
      "      \"children\": []\n"
      "    },\n"
      "    {\n"
      "      \"type\": \"title_contains\",\n"
      "      \"needle\": \"a \\\"b\\\"\"\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(pretty_group("all", children), expected);
  // The whole tree written pretty nests its groups the same way.
  EXPECT_EQ(json::write(all(children), json::Style::Pretty), expected);
}

Workflow sample_workflow_record() {
  Workflow workflow;
  workflow.id = "wf1";
  workflow.name = "Send standups";
  workflow.enabled = true;
  workflow.trigger = WorkflowTrigger::FinalizeFailed;
  workflow.condition = all({has_tag("t1"), title_contains("standup")});
  workflow.actions = {ActionStep{RunPromptStep{"p1", std::nullopt, "exports"}},
                      ActionStep{PushIntegrationStep{"i1"}}};
  workflow.created_at_unix_seconds = -3;
  return workflow;
}

const std::string SAMPLE_TEXT =
    R"({"id":"wf1","name":"Send standups","enabled":true,"trigger":"finalize_failed",)"
    R"("condition":{"type":"all","children":[{"type":"has_tag","tag_id":"t1"},{"type":"title_contains","needle":"standup"}]},)"
    R"("actions":[{"type":"run_prompt","prompt_id":"p1","send_to_integration":null,"write_to_dir":"exports"},)"
    R"({"type":"push_integration","integration_id":"i1"}],"created_at_unix_seconds":-3})";

TEST(Workflows, WriteTheirSevenMembersInOrder) {
  EXPECT_EQ(serialize_workflow(sample_workflow_record()), SAMPLE_TEXT);
  EXPECT_EQ(serialize_workflow_list({}), "[]");
  EXPECT_EQ(serialize_workflow_list({sample_workflow_record()}), "[" + SAMPLE_TEXT + "]");
  EXPECT_EQ(deserialize_workflow(SAMPLE_TEXT), sample_workflow_record());
}

TEST(Workflows, ReadFromAnArgumentWithKeysInAnyOrder) {
  const auto value = json::parse(
      R"({"created_at_unix_seconds":-3,"actions":[{"prompt_id":"p1","type":"run_prompt","write_to_dir":"exports"},)"
      R"({"integration_id":"i1","type":"push_integration","prompt_id":"p9"}],"extra":1,)"
      R"("condition":{"children":[{"type":"has_tag","tag_id":"t1"},{"type":"title_contains","needle":"standup"}],"type":"all"},)"
      R"("trigger":"finalize_failed","enabled":true,"name":"Send standups","id":"wf1"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(workflow_from_value(*value), sample_workflow_record());
}

struct WorkflowErrorCase {
  std::string name;
  std::string input;
  std::string error;
};

class WorkflowErrors : public ::testing::TestWithParam<WorkflowErrorCase> {};

TEST_P(WorkflowErrors, FailWithTheFirstFault) {
  const auto workflow = deserialize_workflow(GetParam().input);
  ASSERT_FALSE(workflow);
  EXPECT_EQ(workflow.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    WorkflowRecords, WorkflowErrors,
    ::testing::Values(
        WorkflowErrorCase{"NullCondition",
                          R"({"id":"w","name":"n","enabled":true,"trigger":"finalized","condition":null,"actions":[],)"
                          R"("created_at_unix_seconds":1})",
                          "invalid type: null, expected internally tagged enum ConditionNode"},
        WorkflowErrorCase{"NoCreationTime",
                          R"({"id":"w","name":"n","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},"actions":[]})",
                          "missing field `created_at_unix_seconds`"},
        WorkflowErrorCase{"NameAndActionsMissing",
                          R"({"id":"w","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},)"
                          R"("created_at_unix_seconds":1})",
                          "missing field `name`"},
        WorkflowErrorCase{"RepeatedKey", R"({"id":"w","id":"v"})", "duplicate field `id`"},
        WorkflowErrorCase{"InnerNodeFault",
                          R"({"id":"w","name":"n","enabled":true,"trigger":"finalized",)"
                          R"("condition":{"type":"all","children":[{"type":"any"}]},"actions":[],"created_at_unix_seconds":1})",
                          "missing field `children`"},
        WorkflowErrorCase{"UnknownTrigger",
                          R"({"id":"w","name":"n","enabled":true,"trigger":"Finalized"})",
                          "unknown variant `Finalized`, expected one of `finalized`, `deleted`, `imported`, "
                          "`finalize_failed`"},
        WorkflowErrorCase{"UnknownAction",
                          R"({"id":"w","name":"n","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},)"
                          R"("actions":[{"type":"send_to_integration","integration_id":"i1"}]})",
                          "unknown variant `send_to_integration`, expected one of `run_prompt`, `push_integration`"},
        WorkflowErrorCase{"RunPromptWithoutPrompt",
                          R"({"id":"w","name":"n","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},)"
                          R"("actions":[{"type":"run_prompt"}]})",
                          "missing field `prompt_id`"},
        WorkflowErrorCase{"NotAnObject", "5", "invalid type: integer `5`, expected struct Workflow"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::commands
