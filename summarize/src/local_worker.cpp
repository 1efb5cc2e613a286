/*
 * Sends requests to one child process that runs the model, started by the first request and shared
 * by later ones. An exchange writes one request line, then reads lines until one carries its own
 * id; the free functions at the end turn that reply into JSON or chat text. m_state guards which
 * process is current, the entry's pipe lock guards a single request and reply, and a watchdog
 * thread lets go of a process left idle. A failed write, a read error, a timeout or an exit drops
 * the process, and the next exchange starts another. A stop is final, because m_stopped is never
 * cleared.
 */
#include "tavik/summarize/local_worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/json.h"
#include "tavik/transcript/cpu_runners.h"
#include "worker_process.h"

namespace tavik::summarize {

namespace {

// Floor for the watchdog's check interval, so that a tiny or zero idle timeout does not turn its
// loop into a busy one.
constexpr auto WATCHDOG_MIN_INTERVAL = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;
using detail::LineChannel;
using detail::WorkerProcess;

// One running process and the lock that keeps its exchanges one at a time.
struct ProcessEntry {
  explicit ProcessEntry(std::unique_ptr<WorkerProcess> p) : process(std::move(p)) {}
  // Held from the first written byte until the reply or failure. It is never held together with
  // m_state, so a stop can reach the process while an exchange waits.
  std::mutex pipe;
  std::unique_ptr<WorkerProcess> process;
};

SummarizeError local(std::string text) { return SummarizeError::Local{std::move(text)}; }

}  // namespace

class LocalWorker {
 public:
  LocalWorker(std::filesystem::path worker, std::filesystem::path model, std::uint32_t context, LocalWorkerTimes times)
      : m_worker_path(std::move(worker)), m_model_path(std::move(model)), m_context(context), m_times(times) {}

  // The watchdog works on members through `this`, so it must be joined before they are destroyed.
  // Joining under m_watchdog_mutex cannot deadlock, because watch() does not take that mutex.
  ~LocalWorker() {
    {
      std::lock_guard lock(m_watchdog_mutex);
      m_watchdog.request_stop();
    }
    m_watchdog_wake.notify_all();
    std::lock_guard lock(m_watchdog_mutex);
    if (m_watchdog.joinable()) m_watchdog.join();
  }

  std::expected<WorkerReply, SummarizeError> exchange(std::string_view system,
                                                      const std::vector<WorkerMessage>& messages,
                                                      const json::Value* schema, std::uint32_t max_tokens);
  void stop();
  // Empty before the first request and again after a drop, an idle release or a stop.
  std::optional<int> pid() {
    std::lock_guard lock(m_state);
    if (!m_process) return std::nullopt;
    return m_process->process->pid();
  }

  std::filesystem::path m_worker_path;
  std::filesystem::path m_model_path;

 private:
  void touch() {
    std::lock_guard lock(m_last_used_mutex);
    m_last_used = Clock::now();
  }
  // Clears m_process only if it still points to this entry: another thread may already have
  // dropped it and started a new process, which must stay.
  void drop(const std::shared_ptr<ProcessEntry>& entry) {
    entry->process->kill();
    std::lock_guard lock(m_state);
    if (m_process == entry) m_process.reset();
  }
  void start_watchdog();
  void watch(std::stop_token stop);

  std::uint32_t m_context;
  LocalWorkerTimes m_times;

  std::mutex m_state;  // before m_last_used_mutex
  std::shared_ptr<ProcessEntry> m_process;
  // Changes only under m_state, together with the decision about m_process, so that a process is
  // not left without a watchdog or given two.
  std::atomic<bool> m_watchdog_running{false};
  // Set under m_state, but atomic because a failed write reads it without the lock.
  std::atomic<bool> m_stopped{false};

  std::mutex m_last_used_mutex;
  Clock::time_point m_last_used = Clock::now();

  std::mutex m_counter_mutex;
  std::uint64_t m_request_counter = 0;

  std::mutex m_watchdog_mutex;
  std::condition_variable_any m_watchdog_wake;
  std::jthread m_watchdog;
};

namespace {

// Builds the request text without the line end, which exchange writes after it. A null schema
// leaves the request's schema unset.
std::expected<std::string, SummarizeError> encode_request(std::string_view id, std::string_view system,
                                                          const std::vector<WorkerMessage>& messages,
                                                          const json::Value* schema, std::uint32_t max_tokens) {
  WorkerRequest request{std::string(id), std::string(system), messages, std::nullopt, max_tokens};
  if (schema != nullptr) request.schema = *schema;
  auto text = json::write(request);
  if (!text) return std::unexpected(local("encode: " + text.error().to_string()));
  return std::move(*text);
}

}  // namespace

std::expected<WorkerReply, SummarizeError> LocalWorker::exchange(std::string_view system,
                                                                 const std::vector<WorkerMessage>& messages,
                                                                 const json::Value* schema, std::uint32_t max_tokens) {
  std::shared_ptr<ProcessEntry> entry;
  bool start_watch = false;
  {
    std::lock_guard lock(m_state);
    // Checked under the lock that stop() sets it under, so no process can start after a stop.
    if (m_stopped.load()) return std::unexpected(local("the built-in model was stopped"));
    // Starting the process under m_state makes concurrent first requests share one: the second
    // caller waits for the lock, then finds m_process set.
    if (!m_process) {
      // A process takes the nice value of the thread that starts it: a
      // first request from a lowered finalize thread must not leave the
      // worker, and every later chat, in the background.
      std::expected<std::unique_ptr<WorkerProcess>, std::string> spawned = std::unexpected(std::string());
      transcript::run_on_normal_priority_runner([&] {
        spawned = WorkerProcess::spawn(m_worker_path,
                                       {"--model", m_model_path.string(), "--ctx", std::to_string(m_context)},
                                       m_times.stop_wait);
      });
      if (!spawned) return std::unexpected(local(fmt::format("start {}: {}", m_worker_path.string(), spawned.error())));
      m_process = std::make_shared<ProcessEntry>(std::move(*spawned));
      start_watch = !m_watchdog_running.exchange(true);
    }
    // This copy raises the use count above 1, which the watchdog reads as busy, so the process is
    // not released between here and the end of the exchange.
    entry = m_process;
  }
  touch();
  if (start_watch) start_watchdog();

  std::string id;
  {
    std::lock_guard lock(m_counter_mutex);
    // The counter belongs to the LocalWorker, not to the process, so "q1", "q2" and so on do not
    // repeat after a restart.
    id = "q" + std::to_string(++m_request_counter);
  }
  auto request = encode_request(id, system, messages, schema, max_tokens);
  if (!request) return std::unexpected(std::move(request).error());

  // Waiting for another exchange to finish does not use up the reply timeout, because the deadline
  // is set only after the request is written.
  std::unique_lock pipe(entry->pipe);
  auto wrote = entry->process->write_all(*request);
  if (wrote) wrote = entry->process->write_all("\n");
  if (!wrote) {
    pipe.unlock();
    drop(entry);
    // A stop that kills the worker before the request is written ends the
    // exchange as one that kills it while the reply is awaited.
    if (m_stopped.load()) return std::unexpected(local("the worker exited before replying"));
    return std::unexpected(local("worker went away: " + wrote.error()));
  }
  // One deadline for the whole request: lines answering other requests do
  // not buy the worker more time.
  const auto deadline = Clock::now() + m_times.reply_timeout;
  for (;;) {
    auto item = entry->process->lines().pop_until(deadline);
    if (auto* line = std::get_if<std::string>(&item)) {
      auto reply = json::read<WorkerReply>(*line);
      if (!reply) return std::unexpected(local("bad reply line: " + reply.error().to_string()));
      // An exchange that ended on an unreadable line keeps the process, so its real reply may
      // still arrive later. The next exchange skips it here by its id.
      if (reply->id != id) continue;
      TAVIK_LOG_INFO(log_target::LOCAL, "tavik-llm reply {}: {} prompt, {} output tokens in {:.1f}s", reply->id,
                     reply->prompt_tokens, reply->completion_tokens, reply->seconds);
      touch();
      return std::move(*reply);
    }
    // Everything that is not a line ends up here: read error, timeout or end of output. The pipe
    // is released first because drop() takes m_state.
    pipe.unlock();
    drop(entry);
    if (auto* error = std::get_if<LineChannel::ReadError>(&item)) return std::unexpected(local("read: " + error->text));
    if (std::holds_alternative<LineChannel::TimedOut>(item)) {
      // The cast rounds toward zero, so a timeout of 1500 ms would be reported as 1 s.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_times.reply_timeout).count();
      return std::unexpected(local(fmt::format("no reply within {} s", seconds)));
    }
    return std::unexpected(local("the worker exited before replying"));
  }
}

// Does not take the pipe lock, since a waiting exchange holds it until its reply comes. A second
// call finds no entry and kills nothing.
void LocalWorker::stop() {
  std::shared_ptr<ProcessEntry> entry;
  {
    std::lock_guard lock(m_state);
    m_stopped = true;
    // Emptying m_process also ends the watchdog, which finds no process at its next check.
    entry = std::move(m_process);
  }
  // The kill ends a waiting exchange ("the worker exited before replying");
  // the last reference waits for the process, at most stop_wait.
  if (entry) entry->process->kill();
}

void LocalWorker::start_watchdog() {
  std::lock_guard lock(m_watchdog_mutex);
  // A watchdog that has just ended may still be joinable; it holds no lock
  // we hold here, so joining it is quick.
  if (m_watchdog.joinable()) m_watchdog.join();
  m_watchdog = std::jthread([this](std::stop_token stop) { watch(stop); });
}

// Runs until it is asked to stop, finds no process, or has released an idle one. The next process
// to be started then gets a new watchdog.
void LocalWorker::watch(std::stop_token stop) {
  // With an idle timeout of 60 s the check runs every 15 s, so an unused process is let go roughly
  // 60 to 75 s after its last use.
  const auto interval = std::max<std::chrono::milliseconds>(m_times.idle_timeout / 4, WATCHDOG_MIN_INTERVAL);
  // Guards no data; the condition variable merely needs a lock to wait on.
  std::mutex sleep_mutex;
  for (;;) {
    {
      std::unique_lock sleep(sleep_mutex);
      // The predicate is constantly false, so a notification alone does not end the wait: only the
      // interval or a stop request does.
      if (m_watchdog_wake.wait_for(sleep, stop, interval, [] { return false; }) || stop.stop_requested()) return;
    }
    std::shared_ptr<ProcessEntry> idle;
    {
      std::lock_guard lock(m_state);
      if (!m_process) {
        // Cleared under the same lock that saw the empty pointer. If it were cleared later, a
        // process started in between would see the flag still set and get no watchdog.
        m_watchdog_running = false;
        return;
      }
      // Copies of the pointer are made only under m_state, so the count cannot rise during this
      // check. An exchange that is just ending may still be counted, which only delays the release
      // to a later check.
      if (m_process.use_count() > 1) continue;  // an exchange holds it
      Clock::time_point last_used;
      {
        std::lock_guard last(m_last_used_mutex);
        last_used = m_last_used;
      }
      const auto now = Clock::now();
      const auto idle_for = now > last_used ? now - last_used : Clock::duration::zero();
      if (idle_for < m_times.idle_timeout) continue;
      idle = std::move(m_process);
      m_watchdog_running = false;
    }
    // Waiting for the process happens outside the state lock.
    idle.reset();
    return;
  }
}

// Starts no process; that waits for the first exchange.
std::shared_ptr<LocalWorker> new_local_worker(std::filesystem::path worker_path, std::filesystem::path model_path,
                                              std::uint32_t context_tokens, LocalWorkerTimes times) {
  return std::make_shared<LocalWorker>(std::move(worker_path), std::move(model_path), context_tokens, times);
}

// The returned reference lives only as long as the worker.
const std::filesystem::path& local_worker_path(const LocalWorker& worker) { return worker.m_worker_path; }
const std::filesystem::path& local_worker_model(const LocalWorker& worker) { return worker.m_model_path; }
// The cast is needed because pid() locks m_state, which a const object would not allow.
std::optional<int> local_worker_pid(const LocalWorker& worker) { return const_cast<LocalWorker&>(worker).pid(); }

std::expected<WorkerReply, SummarizeError> run_local_worker_job(LocalWorker& worker, std::string_view system,
                                                                const std::vector<WorkerMessage>& messages,
                                                                const json::Value* schema, std::uint32_t max_tokens) {
  return worker.exchange(system, messages, schema, max_tokens);
}

// Asks with a single user message and parses the reply's text as JSON. Errors from the exchange or
// reported by the worker come back as Local, unparsable text as Parse.
std::expected<json::Value, SummarizeError> local_worker_ask(LocalWorker& worker, std::string_view system,
                                                            std::string_view user, const json::Value& schema,
                                                            std::uint32_t max_tokens) {
  auto reply = worker.exchange(system, {{"user", std::string(user)}}, &schema, max_tokens);
  if (!reply) return std::unexpected(std::move(reply).error());
  if (reply->error) return std::unexpected(local(*reply->error));
  // Reaching the limit is only logged. If the text was cut off in mid-value, the parse below
  // reports it.
  if (reply->completion_tokens >= max_tokens) {
    TAVIK_LOG_WARN(log_target::LOCAL, "tavik-llm reply {} stopped at its {}-token limit", reply->id, max_tokens);
  }
  // A reply without text is parsed as empty input, which is not JSON, and so ends as a Parse
  // error.
  auto value = json::parse(reply->text.value_or(""));
  if (!value) return std::unexpected(SummarizeError::Parse{"worker json: " + value.error().to_string()});
  return std::move(*value);
}

// Passes no schema, so the text is returned as it came. Only a missing text is an error; one that
// is present but empty is returned.
std::expected<std::string, SummarizeError> local_chat_once(LocalWorker& worker, std::string_view system,
                                                           const std::vector<WorkerMessage>& messages,
                                                           std::uint32_t max_tokens) {
  auto reply = worker.exchange(system, messages, nullptr, max_tokens);
  if (!reply) return std::unexpected(std::move(reply).error());
  if (reply->error) return std::unexpected(local(*reply->error));
  if (!reply->text) return std::unexpected(local("empty reply"));
  return std::move(*reply->text);
}

void stop_local_worker(LocalWorker& worker) { worker.stop(); }

// Ignores its third argument; the token limit comes from the backend's own m_max_tokens.
std::expected<json::Value, SummarizeError> LocalChatBackend::complete(std::string_view system, std::string_view user,
                                                                      std::string_view, const json::Value& schema) const {
  return local_worker_ask(*m_worker, system, user, schema, m_max_tokens);
}

}  // namespace tavik::summarize
