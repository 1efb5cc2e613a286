/*
 * Executes queued workflow runs one at a time on a background thread, and offers the functions
 * that queue them. A trigger adds runs to the queue of a profile and wakes the engine, whose
 * thread then takes, executes, records and dequeues runs until none is left or the vault is
 * locked. One mutex guards the wake flag and the set of finished ids shared with that thread;
 * another guards the pointer through which triggers find the engine.
 */
#include "tavik/integrations/workflows/workflow_engine.h"

#include <exception>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/commands/history_append.h"
#include "tavik/vault/vault_state.h"

namespace tavik::integrations {

namespace {

std::mutex& current_engine_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Weak, so it doesn't keep the engine alive: once the last owner lets go, later wakes do nothing.
// Starting another engine makes that one the target of wakes.
std::weak_ptr<WorkflowEngine>& current_engine() {
  static std::weak_ptr<WorkflowEngine> engine;
  return engine;
}

std::string_view trigger_variant(commands::WorkflowTrigger trigger) {
  switch (trigger) {
    case commands::WorkflowTrigger::Finalized: return "Finalized";
    case commands::WorkflowTrigger::Deleted: return "Deleted";
    case commands::WorkflowTrigger::Imported: return "Imported";
    case commands::WorkflowTrigger::FinalizeFailed: return "FinalizeFailed";
  }
  return "Finalized";
}

}  // namespace

WorkflowEngine::WorkflowEngine(WorkflowEngineServices services) : m_services(std::move(services)) {}

std::shared_ptr<WorkflowEngine> WorkflowEngine::start(WorkflowEngineServices services) {
  std::shared_ptr<WorkflowEngine> engine(new WorkflowEngine(std::move(services)));
  {
    const std::lock_guard lock(current_engine_mutex());
    // Published before the thread starts; a wake arriving in between sets m_permit, which the loop
    // finds at its first wait.
    current_engine() = engine;
  }
  // The thread gets a raw pointer because a shared one would let it keep its own engine alive.
  // This is sound since the destructor joins the thread before the members go away.
  engine->m_thread = base::start_named_thread("tavik-workflows", [raw = engine.get()](std::stop_token stop) {
    raw->loop(stop);
  });
  return engine;
}

WorkflowEngine::~WorkflowEngine() { stop(); }

// The flag stays set until the loop takes it, so a wake during a drain is not lost, and several
// wakes in a row lead to one further drain.
void WorkflowEngine::wake() {
  {
    const std::lock_guard lock(m_mutex);
    m_permit = true;
  }
  m_wake.notify_all();
}

// Blocks until a run in progress has finished, since a stop request is looked at only between
// runs. A second call finds nothing to join and returns. It must not be called from the engine's
// own thread, for instance inside the emit callback, as a thread can't join itself.
void WorkflowEngine::stop() {
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_wake.notify_all();
    m_thread.join();
  }
}

void WorkflowEngine::loop(std::stop_token stop) {
  const auto& profile = m_services.env.state->profile_dir();
  // Runs once, before the first take. A failure is only logged, and the engine goes on.
  if (auto recovered = recover_startup(profile); !recovered) {
    TAVIK_LOG_WARN(log_target::WORKFLOW_ENGINE, "workflow recover_startup: {}", recovered.error());
  }
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(m_mutex);
      // Ends on a wake, a stop request or after the idle time. The timeout leads to a drain as
      // well, which picks up runs left waiting while the vault was locked.
      m_wake.wait_for(lock, stop, m_services.idle, [this] { return m_permit; });
      m_permit = false;
    }
    if (stop.stop_requested()) return;
    drain(stop);
  }
}

void WorkflowEngine::drain(const std::stop_token& stop) {
  const auto& profile = m_services.env.state->profile_dir();
  // Tested again before each take, so locking the vault midway leaves the remaining runs in the
  // queue.
  while (!stop.stop_requested() && m_services.env.vault && vault::vault_is_unlocked(*m_services.env.vault)) {
    std::set<std::string> finished;
    {
      const std::lock_guard lock(m_mutex);
      // Copied so that the mutex is not held while the queue is read, which would make wake() wait
      // for it.
      finished = m_finished;
    }
    auto run = take_next_workflow_run(profile, finished);
    if (!run) return;
    execute(*run);
  }
}

void WorkflowEngine::execute(const commands::QueuedRun& run) {
  const auto& profile = m_services.env.state->profile_dir();
  commands::WorkflowRunRecord record;
  try {
    record = execute_workflow_run(m_services.env, run,
                                  [&](std::uint64_t index, const std::string& label, std::string_view status) {
                                    emit(run, index, label, status);
                                  });
  } catch (const std::exception& error) {
    // The run stays queued with its raised attempts; the next take gives it
    // up once it has been taken twice.
    TAVIK_LOG_WARN(log_target::WORKFLOW_ENGINE, "workflow run task panicked/cancelled: {}", error.what());
    return;
  } catch (...) {
    TAVIK_LOG_WARN(log_target::WORKFLOW_ENGINE, "workflow run task panicked/cancelled: unknown failure");
    return;
  }
  (void)commands::append_workflow_history(profile, record);
  // If the run can't be removed from the queue, its id is remembered and handed to later takes, so
  // that finished work isn't repeated. The set lives in memory only and does not outlast the
  // engine.
  if (!dequeue_workflow_run(profile, run.run_id)) {
    const std::lock_guard lock(m_mutex);
    m_finished.insert(run.run_id);
  }
  // The closing event has an empty label and an index equal to the step count: a run of three
  // steps reports 0, 1 and 2, then 3 with the overall status. A run that threw has returned
  // earlier and sends none.
  emit(run, run.actions.size(), std::string(), record.status);
}

void WorkflowEngine::emit(const commands::QueuedRun& run, std::uint64_t index, const std::string& label,
                          std::string_view status) {
  if (!m_services.emit) return;
  auto payload = commands::serialize_workflow_run_event(commands::WorkflowRunEvent{.run_id = run.run_id,
                                                                                   .workflow_name = run.workflow_name,
                                                                                   .session_id = run.session_id,
                                                                                   .step_index = index,
                                                                                   .step_count = run.actions.size(),
                                                                                   .step_label = label,
                                                                                   .status = std::string(status)});
  if (payload) m_services.emit(std::move(*payload));
}

void wake_workflow_engine() {
  // Declared outside the locked block, so if this turns out to be the last owner, the engine is
  // destroyed and its thread joined only after the mutex is released.
  std::shared_ptr<WorkflowEngine> engine;
  {
    const std::lock_guard lock(current_engine_mutex());
    engine = current_engine().lock();
  }
  if (engine) engine->wake();
}

// Returns how many runs were queued. A failure is logged and also gives 0, so callers can't tell
// it from having no matching workflow.
std::size_t trigger_workflows(const std::filesystem::path& profile, commands::WorkflowTrigger trigger,
                              const SessionSnapshot& snapshot) {
  auto queued = enqueue_workflow_runs(profile, trigger, snapshot);
  if (!queued) {
    TAVIK_LOG_WARN("tavik_app", "workflow dispatch ({}): {}", trigger_variant(trigger), queued.error());
    return 0;
  }
  if (*queued > 0) wake_workflow_engine();
  return *queued;
}

// An error here means that the session snapshot could not be made; trouble with queueing still
// shows up as 0.
std::expected<std::size_t, std::string> trigger_session_workflows(const std::filesystem::path& profile,
                                                                  commands::WorkflowTrigger trigger,
                                                                  std::string_view session_id) {
  auto snapshot = workflow_session_snapshot(profile, session_id);
  if (!snapshot) return std::unexpected(foundation::display_app_error(snapshot.error()));
  return trigger_workflows(profile, trigger, *snapshot);
}

}  // namespace tavik::integrations
