#pragma once
// The workflow engine: one owned thread that gives up twice-interrupted
// runs at start, then sleeps until woken or 30 seconds pass and, while the
// vault is open, executes the queued runs one at a time in queue order:
// a "workflow:run" event before each step, the run's history record, the
// run removed from the queue, then a final event.
//
// Who queues runs calls trigger_workflows (or trigger_session_workflows),
// which wakes the engine of the process when it queued any.
//
// Thread contract: start, wake and stop from any thread; the runs execute
// on the engine's own thread "tavik-workflows".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "tavik/integrations/workflows/step_execution.h"
#include "tavik/integrations/workflows/workflow_queue.h"

namespace tavik::integrations {

inline constexpr std::string_view WORKFLOW_RUN_EVENT = "workflow:run";

struct WorkflowEngineServices {
  StepEnv env;
  // Sends one "workflow:run" payload (compact JSON) to every window.
  std::function<void(std::string payload)> emit;
  std::chrono::milliseconds idle{30'000};
};

class WorkflowEngine {
 public:
  // Starts the thread and makes this the engine trigger_workflows wakes.
  static std::shared_ptr<WorkflowEngine> start(WorkflowEngineServices services);
  ~WorkflowEngine();
  WorkflowEngine(const WorkflowEngine&) = delete;
  WorkflowEngine& operator=(const WorkflowEngine&) = delete;

  // Ends the engine's wait at once, or leaves one permit for its next wait;
  // several wakes before that wait leave a single permit.
  void wake();
  // Stops and joins the thread (a run in progress finishes first).
  void stop();

 private:
  explicit WorkflowEngine(WorkflowEngineServices services);
  void loop(std::stop_token stop);
  void drain(const std::stop_token& stop);
  void execute(const commands::QueuedRun& run);
  void emit(const commands::QueuedRun& run, std::uint64_t index, const std::string& label, std::string_view status);

  WorkflowEngineServices m_services;
  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  bool m_permit = false;
  // Runs executed whose removal from the queue failed: never run again.
  std::set<std::string> m_finished;
  std::jthread m_thread;
};

// Wakes the engine of the process, if one runs.
void wake_workflow_engine();

// Queues the runs a session event starts, then wakes the engine when any
// was queued; the number queued. A failure is logged at WARN under
// "tavik_app" as "workflow dispatch ({Trigger}): {error}" and counts as 0.
std::size_t trigger_workflows(const std::filesystem::path& profile, commands::WorkflowTrigger trigger,
                              const SessionSnapshot& snapshot);

// The same for a session that still exists: its snapshot is taken now.
// Error: the snapshot's display text (no run queued).
std::expected<std::size_t, std::string> trigger_session_workflows(const std::filesystem::path& profile,
                                                                  commands::WorkflowTrigger trigger,
                                                                  std::string_view session_id);

}  // namespace tavik::integrations
