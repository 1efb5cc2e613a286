#pragma once
// The live pipeline's own asynchronous runtime: one Boost.Asio io_context
// run by exactly three threads named "tavik-live-pipeline", apart from the
// application's runtime, so that live recognition can never hold up the
// application (or the other way round).
//
// Work runs as LiveTasks: objects whose poll() does what can be done now
// without waiting and returns; a task that has to wait for a channel
// leaves its waker there (or arms a timer) and is polled again once woken.
// A task is never polled on two threads at once. The runtime keeps every
// task alive until the task finishes or the runtime shuts down; shutting
// down drops the unfinished tasks, which releases their channel ends and
// so ends whatever waits on them.
//
// Thread contract: post/spawn from any thread; shutdown from a plain
// thread (never one of the runtime's own), once.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tavik/base/bounded_thread.h"
#include "tavik/base/io_error.h"
#include "tavik/live_pipeline/live_channel.h"

namespace tavik::live_pipeline {

inline constexpr std::size_t LIVE_RUNTIME_THREADS = 3;
inline constexpr std::string_view LIVE_RUNTIME_THREAD_NAME = "tavik-live-pipeline";

class LiveTask;

class LiveRuntime : public std::enable_shared_from_this<LiveRuntime> {
 public:
  // Starts the threads; the error when one cannot be started (those
  // already running are stopped again).
  static base::IoResult<std::shared_ptr<LiveRuntime>> start(std::size_t threads = LIVE_RUNTIME_THREADS);
  ~LiveRuntime();
  LiveRuntime(const LiveRuntime&) = delete;
  LiveRuntime& operator=(const LiveRuntime&) = delete;

  boost::asio::io_context& context() { return m_context; }

  // Keeps the task until it finishes and polls it for the first time.
  void spawn(const std::shared_ptr<LiveTask>& task);

  // Stops running tasks, waits at most `budget` for the threads to leave
  // what they are doing (a thread that does not is left to end on its own,
  // with a WARN line), then drops every unfinished task. Later calls do
  // nothing.
  void shutdown(std::chrono::milliseconds budget);

  // Tasks not finished yet.
  std::size_t task_count();

 private:
  friend class LiveTask;
  LiveRuntime() = default;
  void forget(const LiveTask* task);

  boost::asio::io_context m_context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  std::vector<base::BoundedThread> m_threads;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::vector<std::shared_ptr<LiveTask>> m_tasks;
  bool m_shut_down = false;
};

class LiveTask : public std::enable_shared_from_this<LiveTask> {
 public:
  explicit LiveTask(std::shared_ptr<LiveRuntime> runtime);
  virtual ~LiveTask();
  LiveTask(const LiveTask&) = delete;
  LiveTask& operator=(const LiveTask&) = delete;

  // Asks for a poll soon; a wake during a poll makes it poll again.
  void schedule();
  // What a channel calls to schedule this task; it does not keep the task
  // alive.
  const std::shared_ptr<Waker>& waker() const { return m_waker; }

 protected:
  // Does what can be done now; true once the task is finished (it is then
  // never polled again and the runtime lets it go).
  virtual bool poll() = 0;
  // Schedules a poll after `delay` (replacing an earlier one). Only from
  // poll().
  void wake_after(std::chrono::steady_clock::duration delay);
  LiveRuntime& runtime() { return *m_runtime; }

 private:
  friend class LiveRuntime;
  enum State : int { Idle, Queued, Running, Notified, Done };
  void run();

  std::shared_ptr<LiveRuntime> m_runtime;
  std::atomic<int> m_state{Idle};
  std::shared_ptr<Waker> m_waker;
  boost::asio::steady_timer m_timer;
};

}  // namespace tavik::live_pipeline
