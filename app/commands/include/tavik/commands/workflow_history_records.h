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
#include <string_view>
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

// The "workflow:run" event: one before each step (status "running") and a
// final one whose step_index equals step_count.
struct WorkflowRunEvent {
  std::string run_id;
  std::string workflow_name;
  std::string session_id;
  std::uint64_t step_index = 0;
  std::uint64_t step_count = 0;
  std::string step_label;  // empty in the final event
  std::string status;
  bool operator==(const WorkflowRunEvent&) const = default;
};

const json::UnitEnum<WorkflowTrigger>& json_enum(json::Tag<WorkflowTrigger>);
const json::Record<StepRecord>& json_record(json::Tag<StepRecord>);
const json::Record<WorkflowRunRecord>& json_record(json::Tag<WorkflowRunRecord>);
const json::Record<WorkflowRunEvent>& json_record(json::Tag<WorkflowRunEvent>);

// One step from JSON text, object or array form.
json::Result<StepRecord> deserialize_step_record(std::string_view text);

// The history line of a run: compact, members in declaration order, the
// title as null when there is none, ended by a line feed.
json::Result<std::string> serialize_workflow_run_line(const WorkflowRunRecord& record);

// The compact payload of one "workflow:run" event.
json::Result<std::string> serialize_workflow_run_event(const WorkflowRunEvent& event);

// The next run of the cursor's text, or none at the end. The lines passed
// over are consumed.
std::optional<WorkflowRunRecord> parse_workflow_run_line(HistoryCursor& cursor);

}  // namespace tavik::commands
