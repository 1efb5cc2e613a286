/*
 * Maps workflows, their condition trees and their action steps to JSON and back. Conditions and
 * steps are tagged: the text in `type` selects a record, and that record names the remaining
 * members. Two of the conditions hold child nodes, so reading or writing a tree comes back to the
 * same tables at each level. The functions at the end only choose the input form, text or parsed
 * value, and the output style; ids are carried as they are and not looked up.
 */
#include "tavik/commands/workflow_records.h"

namespace tavik::commands {

// Children are condition nodes again, as in
// `{"type":"all","children":[{"type":"has_tag","tag_id":"t"}]}`. Each level of the tree costs two
// levels of JSON nesting, an object and an array.
const json::Record<AllCondition>& json_record(json::Tag<AllCondition>) {
  static const json::Record<AllCondition> record = json::Record<AllCondition>::variant(
      "ConditionNode", "All", {json::field<&AllCondition::children>("children")});
  return record;
}

// Has the same shape as AllCondition. Only `type` separates the two, so a mixed-up text would
// still read well and change what the condition means.
const json::Record<AnyCondition>& json_record(json::Tag<AnyCondition>) {
  static const json::Record<AnyCondition> record = json::Record<AnyCondition>::variant(
      "ConditionNode", "Any", {json::field<&AnyCondition::children>("children")});
  return record;
}

const json::Record<HasTagCondition>& json_record(json::Tag<HasTagCondition>) {
  static const json::Record<HasTagCondition> record = json::Record<HasTagCondition>::variant(
      "ConditionNode", "HasTag", {json::field<&HasTagCondition::tag_id>("tag_id")});
  return record;
}

const json::Record<HasParticipantCondition>& json_record(json::Tag<HasParticipantCondition>) {
  static const json::Record<HasParticipantCondition> record = json::Record<HasParticipantCondition>::variant(
      "ConditionNode", "HasParticipant", {json::field<&HasParticipantCondition::contact_id>("contact_id")});
  return record;
}

// The needle is carried exactly as written; nothing here trims it or folds its case.
const json::Record<TitleContainsCondition>& json_record(json::Tag<TitleContainsCondition>) {
  static const json::Record<TitleContainsCondition> record = json::Record<TitleContainsCondition>::variant(
      "ConditionNode", "TitleContains", {json::field<&TitleContainsCondition::needle>("needle")});
  return record;
}

// Joins each JSON text to its condition type. The names in the records above, such as "HasTag",
// are not what `type` holds; that is "has_tag".
const json::TaggedEnum<ConditionVariant>& json_tagged(json::Tag<ConditionVariant>) {
  static const json::TaggedEnum<ConditionVariant> table("ConditionNode", "type",
                                                        {
                                                            json::tagged<AllCondition>("all"),
                                                            json::tagged<AnyCondition>("any"),
                                                            json::tagged<HasTagCondition>("has_tag"),
                                                            json::tagged<HasParticipantCondition>("has_participant"),
                                                            json::tagged<TitleContainsCondition>("title_contains"),
                                                        });
  return table;
}

// The fields stand beside `type` in the same object, not in an object of their own.
const json::Record<RunPromptStep>& json_record(json::Tag<RunPromptStep>) {
  static const json::Record<RunPromptStep> record = json::Record<RunPromptStep>::variant(
      "ActionStep", "RunPrompt",
      {
          json::field<&RunPromptStep::prompt_id>("prompt_id"),
          json::field<&RunPromptStep::send_to_integration>("send_to_integration"),
          json::field<&RunPromptStep::write_to_dir>("write_to_dir"),
      });
  return record;
}

const json::Record<PushIntegrationStep>& json_record(json::Tag<PushIntegrationStep>) {
  static const json::Record<PushIntegrationStep> record = json::Record<PushIntegrationStep>::variant(
      "ActionStep", "PushIntegration", {json::field<&PushIntegrationStep::integration_id>("integration_id")});
  return record;
}

// Steps inside a workflow and the list read by deserialize_action_step_ipc share this table, so a
// new kind of step becomes readable in both.
const json::TaggedEnum<ActionStep>& json_tagged(json::Tag<ActionStep>) {
  // Declared with run_prompt first: the order of the unknown-variant list.
  // The file's reader words an unknown type "one of `run_prompt`,
  // `push_integration`"; a command argument's keeps the two-name form.
  static const json::TaggedEnum<ActionStep> table =
      json::TaggedEnum<ActionStep>("ActionStep", "type",
                                   {
                                       json::tagged<RunPromptStep>("run_prompt"),
                                       json::tagged<PushIntegrationStep>("push_integration"),
                                   })
          .list_one_of_in_text();
  return table;
}

// No field is marked as defaulted, in contrast to the file record below. An unknown trigger text
// fails the workflow instead of falling back to some trigger.
const json::Record<Workflow>& json_record(json::Tag<Workflow>) {
  static const json::Record<Workflow> record("Workflow",
                                             {
                                                 json::field<&Workflow::id>("id"),
                                                 json::field<&Workflow::name>("name"),
                                                 json::field<&Workflow::enabled>("enabled"),
                                                 json::field<&Workflow::trigger>("trigger"),
                                                 json::field<&Workflow::condition>("condition"),
                                                 json::field<&Workflow::actions>("actions"),
                                                 json::field<&Workflow::created_at_unix_seconds>(
                                                     "created_at_unix_seconds"),
                                             });
  return record;
}

// An empty object is a valid file, because both members are defaulted. One workflow that cannot be
// read fails the file as a whole.
const json::Record<WorkflowsFile>& json_record(json::Tag<WorkflowsFile>) {
  static const json::Record<WorkflowsFile> record(
      "WorkflowsFile", {
                           json::field<&WorkflowsFile::schema_version>("schema_version").defaulted(),
                           json::field<&WorkflowsFile::workflows>("workflows").defaulted(),
                       });
  return record;
}

json::Result<std::string> serialize_condition_node(const ConditionNode& node) {
  return json::write(node, json::Style::Compact);
}

// Writes just the `children` member. The caller must have an object open on the writer and has to
// close it afterwards.
void serialize_condition_children(json::Writer& writer, const std::vector<ConditionNode>& children) {
  // The writer is a stream, so the key has to go out before its array.
  writer.key("children");
  json::write_to(writer, children);
}

json::Result<std::string> serialize_workflow(const Workflow& workflow) {
  return json::write(workflow, json::Style::Compact);
}

// Gives a bare array without the `schema_version` wrapper, so parse_workflows_file does not take
// this text; an empty list gives `[]`.
json::Result<std::string> serialize_workflow_list(const std::vector<Workflow>& workflows) {
  return json::write(workflows, json::Style::Compact);
}

json::Result<ConditionNode> deserialize_condition_node(std::string_view text) {
  return json::read<ConditionNode>(text);
}

// For a node that is already part of a parsed document, which saves turning it back into text
// first.
json::Result<ConditionNode> condition_node_from_value(const json::Value& value) {
  return json::from_value<ConditionNode>(value);
}

json::Result<Workflow> deserialize_workflow(std::string_view text) { return json::read<Workflow>(text); }

json::Result<Workflow> workflow_from_value(const json::Value& value) { return json::from_value<Workflow>(value); }

// The text is a JSON document, so the quotes belong to it: `"deleted"` with its quotes is read,
// the bare word is a syntax error.
json::Result<WorkflowTrigger> deserialize_workflow_trigger(std::string_view text) {
  return json::read<WorkflowTrigger>(text);
}

// Takes the whole array at once: one bad step fails the call, and no shorter list comes back.
json::Result<std::vector<ActionStep>> deserialize_action_step_ipc(const json::Value& value) {
  return json::from_value<std::vector<ActionStep>>(value);
}

json::Result<WorkflowsFile> parse_workflows_file(std::string_view text) { return json::read<WorkflowsFile>(text); }

// The one writer here with pretty style. The choice affects only the layout, and
// parse_workflows_file reads either.
json::Result<std::string> serialize_workflows_file(const WorkflowsFile& file) {
  return json::write(file, json::Style::Pretty);
}

}  // namespace tavik::commands
