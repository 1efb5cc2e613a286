#include "tavik/commands/workflow_history_records.h"

namespace tavik::commands {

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

std::optional<WorkflowRunRecord> parse_workflow_run_line(HistoryCursor& cursor) {
  while (const auto line = cursor.next_line()) {
    if (auto record = json::read<WorkflowRunRecord>(*line)) return std::move(*record);
  }
  return std::nullopt;
}

}  // namespace tavik::commands
