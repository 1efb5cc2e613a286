#pragma once
// One line of the workflow history: a finished workflow run with its steps.
// The engine appends one object per line, members in the order of the
// record; the reader takes each line of a history file that reads as a
// record and passes over every line that does not, without a message.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/commands/history_cursor.h"
#include "tavik/json/json.h"

namespace tavik::commands {

// The event that started a run.
enum class WorkflowTrigger : std::uint8_t { Finalized, Deleted, Imported, FinalizeFailed };

struct StepRecord {
  std::string label;
  std::string status;
  std::uint64_t duration_ms = 0;
  bool operator==(const StepRecord&) const = default;
};

struct WorkflowRunRecord {
  std::string run_id;
  std::int64_t at_unix_seconds = 0;
  std::string workflow_id;
  std::string workflow_name;
  std::string session_id;
  std::optional<std::string> session_title;
  WorkflowTrigger trigger = WorkflowTrigger::Finalized;
  std::string status;
  std::vector<StepRecord> steps;
  bool operator==(const WorkflowRunRecord&) const = default;
};

const json::UnitEnum<WorkflowTrigger>& json_enum(json::Tag<WorkflowTrigger>);
const json::Record<StepRecord>& json_record(json::Tag<StepRecord>);
const json::Record<WorkflowRunRecord>& json_record(json::Tag<WorkflowRunRecord>);

// The next run of the cursor's text, or none at the end. The lines passed
// over are consumed.
std::optional<WorkflowRunRecord> parse_workflow_run_line(HistoryCursor& cursor);

}  // namespace tavik::commands
