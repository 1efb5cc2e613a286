#pragma once
// The workflow run queue (workflow_queue.json) and what feeds it: a session
// event becomes a snapshot of the session, each enabled workflow of the
// event's trigger whose condition the snapshot passes becomes one queued
// run, and the engine takes the runs one at a time in queue order.
//
// Every read-change-write of the queue file holds workflow_queue_lock(), so
// enqueueing threads and the engine never lose each other's changes. A
// queue file that does not parse is set aside as
// workflow_queue.json.corrupt-<unix seconds> (WARN) by the operations that
// change the queue, and a new queue is started; reading the state reports
// the fault instead.
//
// Thread contract: any thread; blocking file work.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/workflow_queue_records.h"
#include "tavik/foundation/app_error.h"

namespace tavik::integrations {

template <class T>
using QueueResult = std::expected<T, foundation::AppError>;

// A run taken this many times already is given up instead of run again.
inline constexpr std::uint32_t MAX_RUN_ATTEMPTS = 2;

struct SessionSnapshot {
  std::string session_id;
  std::optional<std::string> title;
  std::vector<std::string> tag_ids;
  std::set<std::string> participant_ids;
};

std::mutex& workflow_queue_lock();
std::filesystem::path workflow_queue_path(const std::filesystem::path& profile);

// The session's title, tags and participants (attendees matched to
// contacts, and the speakers' contacts). Error: Config "snapshot {id}:
// {manifest error}". Contacts that cannot be read count as none.
QueueResult<SessionSnapshot> workflow_session_snapshot(const std::filesystem::path& profile,
                                                       std::string_view session_id);

bool condition_matches(const commands::ConditionNode& node, const SessionSnapshot& snapshot);

// Queues one run per enabled, matching workflow of the trigger, in
// workflows.json order; the number queued. Nothing is read or written when
// none matches. Errors: those of the workflows file and of the queue file.
QueueResult<std::size_t> enqueue_workflow_runs(const std::filesystem::path& profile, commands::WorkflowTrigger trigger,
                                               const SessionSnapshot& snapshot);

// A missing file is an empty queue. Errors: Io; Config "parse
// workflow_queue.json: {fault}".
QueueResult<commands::QueueFile> load_workflow_queue(const std::filesystem::path& profile);
QueueResult<void> save_workflow_queue(const std::filesystem::path& profile, const commands::QueueFile& file);

// The head run with its attempts raised and saved, or none (empty queue, or
// any failure). Runs whose ids are in `finished` (executed, but their
// removal failed) are dropped from the queue, not run again; a head run
// already taken MAX_RUN_ATTEMPTS times becomes a "gave-up" history record
// and leaves the queue.
std::optional<commands::QueuedRun> take_next_workflow_run(const std::filesystem::path& profile,
                                                          const std::set<std::string>& finished = {});

// Removes every run with the id (the file is rewritten even when none has
// it). Errors: those of load and save.
QueueResult<void> dequeue_workflow_run(const std::filesystem::path& profile, std::string_view run_id);

// At start-up: runs taken MAX_RUN_ATTEMPTS times or more become "gave-up"
// history records and leave the queue; the file is rewritten only then.
QueueResult<void> recover_startup(const std::filesystem::path& profile);

// The "gave-up" history record of a run.
commands::WorkflowRunRecord gave_up_record(const commands::QueuedRun& run);

}  // namespace tavik::integrations
