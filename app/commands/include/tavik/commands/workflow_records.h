#pragma once
// A workflow as the page and workflows.json hold it: the trigger, the
// condition tree a meeting must match and the actions run on it.
//
// Condition nodes and action steps are internally tagged by "type", which is
// written first. Reading takes the tag anywhere among the keys, ignores and
// drops keys a variant does not name, and fails on the first missing,
// repeated or mistyped member. From JSON text a repeated key fails; from a
// parsed command argument a repeated key has already collapsed to its last
// value.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik/commands/workflow_history_records.h"
#include "tavik/json/json.h"

namespace tavik::commands {

struct ConditionNode;

// Matches when every child matches; an empty group matches every meeting.
struct AllCondition {
  std::vector<ConditionNode> children;
  bool operator==(const AllCondition&) const = default;
};
// Matches when one child matches; an empty group matches none.
struct AnyCondition {
  std::vector<ConditionNode> children;
  bool operator==(const AnyCondition&) const = default;
};
struct HasTagCondition {
  std::string tag_id;
  bool operator==(const HasTagCondition&) const = default;
};
struct HasParticipantCondition {
  std::string contact_id;
  bool operator==(const HasParticipantCondition&) const = default;
};
struct TitleContainsCondition {
  std::string needle;
  bool operator==(const TitleContainsCondition&) const = default;
};

using ConditionVariant = std::variant<AllCondition, AnyCondition, HasTagCondition, HasParticipantCondition,
                                      TitleContainsCondition>;

// One node of a condition tree; it owns its children, so a tree is a plain
// value copied and compared as a whole.
struct ConditionNode {
  ConditionVariant node;
  bool operator==(const ConditionNode&) const = default;
};

// Runs a prompt on the meeting; its output may go to an integration and be
// written into a folder.
struct RunPromptStep {
  std::string prompt_id;
  std::optional<std::string> send_to_integration;
  std::optional<std::string> write_to_dir;
  bool operator==(const RunPromptStep&) const = default;
};
// Pushes the meeting to an integration.
struct PushIntegrationStep {
  std::string integration_id;
  bool operator==(const PushIntegrationStep&) const = default;
};

using ActionStep = std::variant<RunPromptStep, PushIntegrationStep>;

struct Workflow {
  std::string id;
  std::string name;
  bool enabled = false;
  WorkflowTrigger trigger = WorkflowTrigger::Finalized;
  ConditionNode condition;
  std::vector<ActionStep> actions;
  std::int64_t created_at_unix_seconds = 0;
  bool operator==(const Workflow&) const = default;
};

// The whole of workflows.json: written indented, "schema_version" first.
struct WorkflowsFile {
  std::uint32_t schema_version = 1;
  std::vector<Workflow> workflows;
  bool operator==(const WorkflowsFile&) const = default;
};

const json::Record<AllCondition>& json_record(json::Tag<AllCondition>);
const json::Record<AnyCondition>& json_record(json::Tag<AnyCondition>);
const json::Record<HasTagCondition>& json_record(json::Tag<HasTagCondition>);
const json::Record<HasParticipantCondition>& json_record(json::Tag<HasParticipantCondition>);
const json::Record<TitleContainsCondition>& json_record(json::Tag<TitleContainsCondition>);
const json::TaggedEnum<ConditionVariant>& json_tagged(json::Tag<ConditionVariant>);
const json::Record<RunPromptStep>& json_record(json::Tag<RunPromptStep>);
const json::Record<PushIntegrationStep>& json_record(json::Tag<PushIntegrationStep>);
const json::TaggedEnum<ActionStep>& json_tagged(json::Tag<ActionStep>);
const json::Record<Workflow>& json_record(json::Tag<Workflow>);
const json::Record<WorkflowsFile>& json_record(json::Tag<WorkflowsFile>);

// The compact forms sent to the page.
json::Result<std::string> serialize_condition_node(const ConditionNode& node);

// Writes the member `children` of an "all" or "any" node into `writer`,
// which stands inside that node's object: the children in list order, each
// written as a node at the next level ([] when there is none). The writer of
// workflows.json calls it with a pretty writer.
void serialize_condition_children(json::Writer& writer, const std::vector<ConditionNode>& children);
json::Result<std::string> serialize_workflow(const Workflow& workflow);
json::Result<std::string> serialize_workflow_list(const std::vector<Workflow>& workflows);

// Reading from JSON text (errors end in " at line L column C") and from a
// parsed command argument (errors carry no position).
json::Result<ConditionNode> deserialize_condition_node(std::string_view text);
json::Result<ConditionNode> condition_node_from_value(const json::Value& value);
json::Result<Workflow> deserialize_workflow(std::string_view text);
json::Result<Workflow> workflow_from_value(const json::Value& value);
json::Result<WorkflowTrigger> deserialize_workflow_trigger(std::string_view text);
// The steps of a workflow_upsert request's `actions`, from the parsed
// argument: an unknown step type lists the two names as "`a` or `b`", where
// the file's text reading says "one of `a`, `b`".
json::Result<std::vector<ActionStep>> deserialize_action_step_ipc(const json::Value& value);

// workflows.json: read in either form, a missing member taking its default
// (schema 1, no workflows); one bad workflow fails the whole file. Written
// indented (two spaces), keys in declaration order, "type" first in every
// node and step.
json::Result<WorkflowsFile> parse_workflows_file(std::string_view text);
json::Result<std::string> serialize_workflows_file(const WorkflowsFile& file);

}  // namespace tavik::commands

namespace tavik::json {

// A node reads and writes as its variant.
template <>
struct Codec<commands::ConditionNode> {
  static Status read(Reader& reader, commands::ConditionNode& out) {
    return Codec<commands::ConditionVariant>::read(reader, out.node);
  }
  static Status read_value(const Value& value, commands::ConditionNode& out, ValueMode mode) {
    return Codec<commands::ConditionVariant>::read_value(value, out.node, mode);
  }
  static void write(Writer& writer, const commands::ConditionNode& value) {
    Codec<commands::ConditionVariant>::write(writer, value.node);
  }
};

}  // namespace tavik::json
