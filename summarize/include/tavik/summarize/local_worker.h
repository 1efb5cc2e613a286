#pragma once
// The client of the built-in model's worker program (tavik-llm). A
// LocalWorker starts the program on first use as a child process with piped
// standard streams, keeps it for every later request, stops it after a
// spell without use, drops it when an exchange fails on the pipes or gets no
// reply in time, and stops it for good when asked.
//
// One request is one compact JSON line on the worker's standard input
// ({"id","system","messages"[,"schema"],"max_tokens"}); its answer is one
// JSON line on standard output carrying the same id (worker_protocol.h).
// Each line the worker writes to standard error reaches the log, cut to 500
// bytes: its own "tavik-llm:" lines at INFO, any other line at DEBUG.
//
// Thread contract: every operation blocks its calling thread; one handle may
// be used from any number of threads. Requests to one process run one at a
// time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/value.h"
#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/summarize_error.h"
#include "tavik/summarize/worker_protocol.h"

namespace tavik::summarize {

struct LocalWorkerTimes {
  // Longest wait for the reply to one request, however many other lines
  // arrive meanwhile.
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(600);
  // Time without an exchange after which the process is stopped.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(300);
  // Longest wait for a killed process to end before it is reaped in the
  // background.
  std::chrono::milliseconds stop_wait = std::chrono::seconds(5);
};

class LocalWorker;

// Starts nothing: the process starts on the first request.
std::shared_ptr<LocalWorker> new_local_worker(std::filesystem::path worker_path, std::filesystem::path model_path,
                                              std::uint32_t context_tokens, LocalWorkerTimes times = {});

const std::filesystem::path& local_worker_path(const LocalWorker& worker);
const std::filesystem::path& local_worker_model(const LocalWorker& worker);
// The running worker's process id, or none while no process runs.
std::optional<int> local_worker_pid(const LocalWorker& worker);

// One exchange: the matched reply, whatever its error and text hold, or a
// Local error. `schema` is left out of the request when null.
std::expected<WorkerReply, SummarizeError> run_local_worker_job(LocalWorker& worker, std::string_view system,
                                                                const std::vector<WorkerMessage>& messages,
                                                                const json::Value* schema, std::uint32_t max_tokens);

// A schema-bound request with one user message; the answer is one JSON value.
std::expected<json::Value, SummarizeError> local_worker_ask(LocalWorker& worker, std::string_view system,
                                                            std::string_view user, const json::Value& schema,
                                                            std::uint32_t max_tokens);

// A plain chat request; the answer's text (may be empty).
std::expected<std::string, SummarizeError> local_chat_once(LocalWorker& worker, std::string_view system,
                                                           const std::vector<WorkerMessage>& messages,
                                                           std::uint32_t max_tokens);

// Marks the handle stopped for good and ends its process. Waits at most the
// handle's stop_wait after the kill.
void stop_local_worker(LocalWorker& worker);

// The built-in model as a chat backend of the summarization engine.
class LocalChatBackend final : public ChatBackend {
 public:
  LocalChatBackend(std::shared_ptr<LocalWorker> worker, std::uint32_t max_tokens)
      : m_worker(std::move(worker)), m_max_tokens(max_tokens) {}
  std::expected<json::Value, SummarizeError> complete(std::string_view system, std::string_view user,
                                                      std::string_view name, const json::Value& schema) const override;

 private:
  std::shared_ptr<LocalWorker> m_worker;
  std::uint32_t m_max_tokens;
};

}  // namespace tavik::summarize
