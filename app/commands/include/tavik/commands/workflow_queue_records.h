#pragma once
// workflow_queue.json: the runs a session event queued and the engine has
// not finished. A queued run carries its own copies of the workflow's name,
// trigger and steps and of the session's id, title and tags, so editing or
// deleting the workflow later does not change a run already queued.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/workflow_records.h"
#include "tavik/json/json.h"

namespace tavik::commands {

struct QueuedRun {
  std::string run_id;
  std::string workflow_id;
  std::string workflow_name;
  std::string session_id;
  std::optional<std::string> session_title;  // none and "" differ: "" is an empty title
  std::vector<std::string> tag_ids;
  WorkflowTrigger trigger = WorkflowTrigger::Finalized;
  std::vector<ActionStep> actions;
  std::uint32_t attempts = 0;  // how often the engine has taken the run up
  std::int64_t created_at_unix_seconds = 0;
  bool operator==(const QueuedRun&) const = default;
};

// The whole file; the first run is the next to execute.
struct QueueFile {
  std::uint32_t schema_version = 1;
  std::vector<QueuedRun> runs;
  bool operator==(const QueueFile&) const = default;
};

const json::Record<QueuedRun>& json_record(json::Tag<QueuedRun>);
const json::Record<QueueFile>& json_record(json::Tag<QueueFile>);

// One run from JSON text, object or array form (the title holds its place
// in the array, as null when there is none).
json::Result<QueuedRun> deserialize_queued_run(std::string_view text);

// The file in either form; one bad run fails the whole queue. Written
// indented (two spaces), members in declaration order, the title as null
// when there is none.
json::Result<QueueFile> parse_queue_file(std::string_view text);
json::Result<std::string> serialize_queue_file(const QueueFile& file);

}  // namespace tavik::commands
