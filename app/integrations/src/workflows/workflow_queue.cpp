/*
 * Keeps a persistent queue of workflow runs in one JSON file per profile. Enqueuing picks the
 * workflows whose trigger and condition fit a session snapshot and appends one run for each; a
 * caller then takes the head run, which stays in the file until it is dequeued or reported as
 * finished. Each change is a load, an edit in memory and a full save under the queue lock, so
 * changes in one process cannot overwrite each other. Taking a run counts an attempt, and a run
 * with none left goes to the history as given up.
 */
#include "tavik/integrations/workflows/workflow_queue.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "log_targets.h"
#include "tavik/assistants/session_summaries.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/commands/history_append.h"
#include "tavik/integrations/workflows/workflow_store.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/unicode_text.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/syncsafe/operations.h"
#include "unix_clock.h"

namespace tavik::integrations {

namespace {

namespace fs = std::filesystem;
using commands::QueuedRun;
using commands::QueueFile;
using foundation::AppError;

// load_workflow_queue reports Config for text that does not parse and Io for a failed read. Only
// the first may lead to the file being moved aside, as a file that could not be read may still be
// whole.
bool is_parse_fault(const AppError& error) { return error.kind() == foundation::AppErrorKind::Config; }

// The queue for a change, under the queue lock: a file that does not parse
// is moved aside so that one damaged file cannot stop every workflow for
// good.
QueueResult<QueueFile> load_for_change(const fs::path& profile) {
  auto queue = load_workflow_queue(profile);
  if (queue || !is_parse_fault(queue.error())) return queue;
  const fs::path path = workflow_queue_path(profile);
  fs::path aside = path;
  // The suffix joins the file name itself, so at second 1719792000 the file becomes
  // workflow_queue.json.corrupt-1719792000 in the same folder.
  aside += fmt::format(".corrupt-{}", unix_now());
  // If the move fails, the change stops here. Going on with an empty queue would let the next save
  // overwrite the only copy of the damaged file.
  if (auto moved = syncsafe::syncsafe_rename(path, aside); !moved) {
    return std::unexpected(AppError::io(moved.error().to_string()));
  }
  TAVIK_LOG_WARN(log_target::WORKFLOW_ENGINE,
                 "workflow queue did not parse ({}); set aside as {}, a new queue is started",
                 foundation::display_app_error(queue.error()), aside.filename().string());
  return QueueFile{};
}

// An empty list matches nothing. The call back into condition_matches lets groups nest to any
// depth.
bool any_child(const std::vector<commands::ConditionNode>& children, const SessionSnapshot& snapshot) {
  for (const auto& child : children) {
    if (condition_matches(child, snapshot)) return true;
  }
  return false;
}

}  // namespace

// The mutex is created on first use and shared by the whole process. It is not recursive, so the
// load and save functions do not take it; whoever changes the queue holds it from the load to the
// save.
std::mutex& workflow_queue_lock() {
  static std::mutex lock;
  return lock;
}

fs::path workflow_queue_path(const fs::path& profile) { return profile / "workflow_queue.json"; }

QueueResult<SessionSnapshot> workflow_session_snapshot(const fs::path& profile, std::string_view session_id) {
  auto manifest = assistants::read_manifest_for_ai(profile, session_id);
  if (!manifest) {
    return std::unexpected(
        AppError::config(fmt::format("snapshot {}: {}", session_id, foundation::display_app_error(manifest.error()))));
  }
  std::vector<library::Contact> contacts;
  // Contacts that fail to load count as an empty list, so title and tag conditions can still be
  // tested.
  if (auto loaded = library::load_contacts(profile)) contacts = std::move(*loaded);
  return SessionSnapshot{.session_id = std::string(session_id),
                         .title = manifest->title,
                         .tag_ids = manifest->tag_ids,
                         .participant_ids = library::session_participants(*manifest, contacts)};
}

bool condition_matches(const commands::ConditionNode& node, const SessionSnapshot& snapshot) {
  return std::visit(
      [&](const auto& condition) -> bool {
        using T = std::decay_t<decltype(condition)>;
        // An "all" group with no children is true and so matches every session, the opposite of an
        // empty "any" group.
        if constexpr (std::is_same_v<T, commands::AllCondition>) {
          for (const auto& child : condition.children) {
            if (!condition_matches(child, snapshot)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, commands::AnyCondition>) {
          return any_child(condition.children, snapshot);
        } else if constexpr (std::is_same_v<T, commands::HasTagCondition>) {
          return std::find(snapshot.tag_ids.begin(), snapshot.tag_ids.end(), condition.tag_id) !=
                 snapshot.tag_ids.end();
        } else if constexpr (std::is_same_v<T, commands::HasParticipantCondition>) {
          return snapshot.participant_ids.contains(condition.contact_id);
        } else {
          // The remaining kind looks for text in the title, with both sides lowered so that case
          // does not matter. A session without a title never matches.
          if (!snapshot.title) return false;
          return library::lower_full(*snapshot.title).find(library::lower_full(condition.needle)) !=
                 std::string::npos;
        }
      },
      node.node);
}

QueueResult<QueueFile> load_workflow_queue(const fs::path& profile) {
  const fs::path path = workflow_queue_path(profile);
  std::error_code error;
  // A missing file is an empty queue, not an error. The error_code overload keeps the check from
  // throwing.
  if (!fs::is_regular_file(path, error)) return QueueFile{};
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(AppError::io(bytes.error().to_string()));
  auto file = commands::parse_queue_file(*bytes);
  if (!file) return std::unexpected(AppError::config("parse workflow_queue.json: " + file.error().to_string()));
  return std::move(*file);
}

QueueResult<void> save_workflow_queue(const fs::path& profile, const QueueFile& file) {
  // The whole queue becomes text before the file is touched, so a failure to serialize leaves the
  // stored queue as it was.
  auto text = commands::serialize_queue_file(file);
  if (!text) return std::unexpected(AppError::io(text.error().to_string()));
  if (auto written = syncsafe::syncsafe_write_atomic(workflow_queue_path(profile), *text); !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  return {};
}

QueueResult<std::size_t> enqueue_workflow_runs(const fs::path& profile, commands::WorkflowTrigger trigger,
                                               const SessionSnapshot& snapshot) {
  const commands::WorkflowsFile workflows = TRY(load_workflows(profile));
  // These pointers refer to elements of workflows, which is const and lives to the end of the
  // function.
  std::vector<const commands::Workflow*> selected;
  for (const auto& workflow : workflows.workflows) {
    if (workflow.enabled && workflow.trigger == trigger && condition_matches(workflow.condition, snapshot)) {
      selected.push_back(&workflow);
    }
  }
  // With nothing selected, the lock is not taken and the queue file is neither read nor written.
  if (selected.empty()) return 0;
  const std::lock_guard lock(workflow_queue_lock());
  QueueFile queue = TRY(load_for_change(profile));
  for (const commands::Workflow* workflow : selected) {
    auto run_id = session_store::make_run_id();
    // Nothing is saved before the loop ends, so a failure here queues none of the selected runs
    // rather than some of them.
    if (!run_id) return std::unexpected(AppError::io(run_id.error().to_string()));
    // The run carries its own name, title, tags and actions, so it does not depend on the workflow
    // still being stored unchanged when it is taken.
    queue.runs.push_back(QueuedRun{.run_id = std::move(*run_id),
                                   .workflow_id = workflow->id,
                                   .workflow_name = workflow->name,
                                   .session_id = snapshot.session_id,
                                   .session_title = snapshot.title,
                                   .tag_ids = snapshot.tag_ids,
                                   .trigger = trigger,
                                   .actions = workflow->actions,
                                   .attempts = 0,
                                   .created_at_unix_seconds = unix_now()});
  }
  TRY(save_workflow_queue(profile, queue));
  return selected.size();
}

// The time is that of giving up, not of queuing, and the empty steps mean the entry does not tell
// how far earlier attempts got.
commands::WorkflowRunRecord gave_up_record(const QueuedRun& run) {
  return commands::WorkflowRunRecord{.run_id = run.run_id,
                                     .at_unix_seconds = unix_now(),
                                     .workflow_id = run.workflow_id,
                                     .workflow_name = run.workflow_name,
                                     .session_id = run.session_id,
                                     .session_title = run.session_title,
                                     .trigger = run.trigger,
                                     .status = "gave-up",
                                     .steps = {}};
}

// Hands out the first run that still has an attempt left. A nullopt means that the queue is empty,
// or that it could not be loaded or saved.
std::optional<QueuedRun> take_next_workflow_run(const fs::path& profile, const std::set<std::string>& finished) {
  const std::lock_guard lock(workflow_queue_lock());
  auto queue = load_for_change(profile);
  if (!queue) return std::nullopt;
  bool changed = false;
  while (!queue->runs.empty()) {
    QueuedRun& head = queue->runs.front();
    // Tested before the attempt limit, so a run that finished on its last attempt is not recorded
    // as given up.
    if (finished.contains(head.run_id)) {
      queue->runs.erase(queue->runs.begin());
      changed = true;
      continue;
    }
    if (head.attempts >= MAX_RUN_ATTEMPTS) {
      // A run that keeps failing to finish must not block the queue.
      (void)commands::append_workflow_history(profile, gave_up_record(head));
      queue->runs.erase(queue->runs.begin());
      changed = true;
      continue;
    }
    // The attempt is saved before the run is handed out, so one cut short by a crash still counts.
    // With a limit of 3, a run is handed out with attempts at 1, 2 and 3, and the next call drops
    // it.
    ++head.attempts;
    if (!save_workflow_queue(profile, *queue)) return std::nullopt;
    return head;
  }
  // Reached only once the queue has run empty; this stores the removals made in the loop.
  if (changed) (void)save_workflow_queue(profile, *queue);
  return std::nullopt;
}

// Uses the plain load, so a file that does not parse is returned as an error and stays in place.
// An unknown id removes nothing and is not an error.
QueueResult<void> dequeue_workflow_run(const fs::path& profile, std::string_view run_id) {
  const std::lock_guard lock(workflow_queue_lock());
  QueueFile queue = TRY(load_workflow_queue(profile));
  std::erase_if(queue.runs, [&](const QueuedRun& run) { return run.run_id == run_id; });
  return save_workflow_queue(profile, queue);
}

QueueResult<void> recover_startup(const fs::path& profile) {
  const std::lock_guard lock(workflow_queue_lock());
  QueueFile queue = TRY(load_for_change(profile));
  std::vector<QueuedRun> kept;
  std::vector<QueuedRun> given_up;
  // Both lists keep the queue's order. With a limit of 3, runs with attempts 0, 3 and 1 split into
  // the first and last kept and the middle one given up. The elements are moved from, so queue
  // itself must not be saved afterwards.
  for (auto& run : queue.runs) (run.attempts >= MAX_RUN_ATTEMPTS ? given_up : kept).push_back(std::move(run));
  if (given_up.empty()) return {};
  for (const QueuedRun& run : given_up) (void)commands::append_workflow_history(profile, gave_up_record(run));
  return save_workflow_queue(profile, QueueFile{.schema_version = 1, .runs = std::move(kept)});
}

}  // namespace tavik::integrations
