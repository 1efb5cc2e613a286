/*
 * Turns workflow runs into one-line JSON records and back, and gives run events their JSON text.
 * serialize_workflow_run_line makes a line, and parse_workflow_run_line pulls lines from a
 * HistoryCursor until one of them parses. The tables before them name the JSON members that both
 * directions use, so a renamed member affects writing and reading together.
 */
#include "tavik/commands/workflow_history_records.h"

namespace tavik::commands {

// The texts are what stands in the JSON. An enumerator can be renamed freely, but a changed text
// no longer matches what was written before.
const json::UnitEnum<WorkflowTrigger>& json_enum(json::Tag<WorkflowTrigger>) {
  static const json::UnitEnum<WorkflowTrigger> names{{"finalized", WorkflowTrigger::Finalized},
                                                     {"deleted", WorkflowTrigger::Deleted},
                                                     {"imported", WorkflowTrigger::Imported},
                                                     {"finalize_failed", WorkflowTrigger::FinalizeFailed}};
  return names;
}

const json::Record<StepRecord>& json_record(json::Tag<StepRecord>) {
  static const json::Record<StepRecord> record("StepRecord", {
                                                                 json::field<&StepRecord::label>("label"),
                                                                 json::field<&StepRecord::status>("status"),
                                                                 json::field<&StepRecord::duration_ms>("duration_ms"),
                                                             });
  return record;
}

// No field is marked as defaulted. A new required field would make parse_workflow_run_line pass
// over the lines written before it existed, without an error.
const json::Record<WorkflowRunRecord>& json_record(json::Tag<WorkflowRunRecord>) {
  static const json::Record<WorkflowRunRecord> record(
      "WorkflowRunRecord", {
                               json::field<&WorkflowRunRecord::run_id>("run_id"),
                               json::field<&WorkflowRunRecord::at_unix_seconds>("at_unix_seconds"),
                               json::field<&WorkflowRunRecord::workflow_id>("workflow_id"),
                               json::field<&WorkflowRunRecord::workflow_name>("workflow_name"),
                               json::field<&WorkflowRunRecord::session_id>("session_id"),
                               json::field<&WorkflowRunRecord::session_title>("session_title"),
                               json::field<&WorkflowRunRecord::trigger>("trigger"),
                               json::field<&WorkflowRunRecord::status>("status"),
                               json::field<&WorkflowRunRecord::steps>("steps"),
                           });
  return record;
}

// Describes a single step by `step_index` and `step_count`, where the run record carries the list
// of steps.
const json::Record<WorkflowRunEvent>& json_record(json::Tag<WorkflowRunEvent>) {
  static const json::Record<WorkflowRunEvent> record(
      "WorkflowRunEvent", {
                              json::field<&WorkflowRunEvent::run_id>("run_id"),
                              json::field<&WorkflowRunEvent::workflow_name>("workflow_name"),
                              json::field<&WorkflowRunEvent::session_id>("session_id"),
                              json::field<&WorkflowRunEvent::step_index>("step_index"),
                              json::field<&WorkflowRunEvent::step_count>("step_count"),
                              json::field<&WorkflowRunEvent::step_label>("step_label"),
                              json::field<&WorkflowRunEvent::status>("status"),
                          });
  return record;
}

json::Result<StepRecord> deserialize_step_record(std::string_view text) { return json::read<StepRecord>(text); }

// Compact style is needed here: JSON escapes line breaks inside strings, so the only raw one is
// the terminator added below. Pretty style would spread a record over lines that cannot be parsed
// singly.
json::Result<std::string> serialize_workflow_run_line(const WorkflowRunRecord& record) {
  std::string line = TRY(json::write(record, json::Style::Compact));
  line.push_back('\n');
  return line;
}

// Unlike a run line, the event text has no line break at its end.
json::Result<std::string> serialize_workflow_run_event(const WorkflowRunEvent& event) {
  return json::write(event, json::Style::Compact);
}

// Lines that do not parse are skipped, so one damaged line does not hide the runs after it. The
// cursor moves past what was read: for a bad line, then A, then B, three calls give A, B and
// nullopt. An empty result means the lines ran out, not that parsing failed.
std::optional<WorkflowRunRecord> parse_workflow_run_line(HistoryCursor& cursor) {
  while (const auto line = cursor.next_line()) {
    if (auto record = json::read<WorkflowRunRecord>(*line)) return std::move(*record);
  }
  return std::nullopt;
}

}  // namespace tavik::commands
