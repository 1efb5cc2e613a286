// The built-in model's status and delete commands and its status event.

#include <future>
#include <mutex>
#include <thread>

#include "assistant_handlers.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/json.h"
#include "tavik/providers_http/download_queue.h"

namespace tavik::shell {

namespace {

// Status events are assembled and sent one at a time, so a later state is
// never overtaken by an earlier one.
std::mutex& emission_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

assistants::BuiltinQueue builtin_queue_of(const std::shared_ptr<foundation::AppState>& state) {
  assistants::BuiltinQueue queue;
  queue.download_pending = [state](std::string_view id) { return state->download_queue().pending(id); };
  queue.cancel_download = [state](std::string_view id) -> std::expected<void, foundation::AppError> {
    auto cancelled = state->download_queue().cancel(id);
    if (!cancelled) {
      return std::unexpected(cancelled.error().config ? foundation::AppError::config(cancelled.error().message)
                                                      : foundation::AppError::io(cancelled.error().message));
    }
    return {};
  };
  queue.wait_while_downloading = [state](std::string_view id, std::chrono::milliseconds limit) {
    // The queue's own wait has no limit: it runs on a thread of its own,
    // which ends with the download even when the delete has given up.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([state, id = std::string(id), done] {
      state->download_queue().wait_while_downloading(id);
      done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
  };
  return queue;
}

void emit_builtin_model_changed(const AssistantHost& host) {
  if (!host.builtin || !host.emit) return;
  std::lock_guard lock(emission_lock());
  auto sent = host.emit(assistants::BUILTIN_CHANGED_EVENT, host.builtin->status_json());
  if (!sent) TAVIK_LOG_WARN(log_target::BUILTIN_MODEL, "built-in model: status not emitted: {}", sent.error());
}

void spawn_builtin_changed(const std::shared_ptr<AssistantHost>& host) {
  if (!host->spawn) return;
  host->spawn([host] { emit_builtin_model_changed(*host); });
}

void spawn_builtin_warm_up(const std::shared_ptr<AssistantHost>& host) {
  if (!host->spawn || !host->builtin) return;
  host->spawn([host] { host->builtin->warm_up([host] { spawn_builtin_changed(host); }); });
}

void register_builtin_model_commands(Dispatcher& dispatcher, const std::shared_ptr<AssistantHost>& host) {
  dispatcher.register_handler("builtin_model_status", [host](CommandContext&) -> CommandResult {
    return JsonText{host->builtin->status_json()};
  });
  dispatcher.register_handler("builtin_model_delete", [host](CommandContext&) -> CommandResult {
    auto deleted = host->builtin->delete_model();
    // The page learns the new state whatever the delete returned.
    spawn_builtin_changed(host);
    if (!deleted) return std::unexpected(CommandError(std::move(deleted).error()));
    return json::Value();
  });
}

}  // namespace tavik::shell
