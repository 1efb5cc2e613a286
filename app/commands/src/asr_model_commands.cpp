// The page commands over speech models and the download queue.

#include <thread>

#include "tavik/commands/asr_models.h"
#include "tavik/commands/onboarding.h"

namespace tavik::commands {

using foundation::AppError;

namespace {

// The queue reports both kinds of failure in one type; its config flag decides whether the page
// sees a config or an io error.
AppError to_app_error(const providers_http::QueueError& error) {
  return error.config ? AppError::config(error.message) : AppError::io(error.message);
}

Answer null_answer() { return std::string("null"); }

// Callers may pass an empty function, and calling an empty std::function throws, hence the test.
void call(const std::function<void()>& announce) {
  if (announce) announce();
}

}  // namespace

Answer list_asr_models_command(foundation::AppState& state) {
  return serialize_asr_model_rows(list_asr_model_rows(state));
}

// The choice is checked and saved first, so listeners that reread the models after the
// announcement find the new setting.
Answer set_active_asr_model_command(foundation::AppState& state, std::string_view id,
                                    const std::function<void()>& emit_models_changed) {
  if (auto set = set_active_asr(state, id); !set) return std::unexpected(std::move(set.error()));
  announce_models_changed(emit_models_changed);
  return null_answer();
}

// Sends two announcements because remove_asr_model also cancels a download of the same id: the
// queue and the model list can both have changed.
Answer delete_asr_model_command(foundation::AppState& state, std::string_view id,
                                const std::function<void()>& emit_queue,
                                const std::function<void()>& emit_models_changed) {
  if (auto removed = remove_asr_model(state, id); !removed) return std::unexpected(std::move(removed.error()));
  call(emit_queue);
  announce_models_changed(emit_models_changed);
  return null_answer();
}

Answer download_queue_status_command(foundation::AppState& state) {
  return providers_http::serialize_download_rows(state.download_queue().snapshot());
}

Answer download_queue_retry_command(foundation::AppState& state, std::string_view id,
                                    const std::function<void()>& emit_queue) {
  if (auto retried = state.download_queue().retry(id); !retried) return std::unexpected(to_app_error(retried.error()));
  call(emit_queue);
  return null_answer();
}

// Cancels a queued download by id. The built-in language model takes its own route when the caller
// supplies one; with an empty route its id goes to the queue like the others.
Answer download_queue_cancel_command(foundation::AppState& state, std::string_view id,
                                     const std::function<void()>& emit_queue, const BuiltinRoute& builtin_delete) {
  if (builtin_delete && id == providers_http::BUILTIN_LLM_ID) {
    // A failed command announces nothing.
    if (auto deleted = builtin_delete(); !deleted) return std::unexpected(std::move(deleted).error());
    call(emit_queue);
    return null_answer();
  }
  if (auto cancelled = state.download_queue().cancel(id); !cancelled) {
    return std::unexpected(to_app_error(cancelled.error()));
  }
  call(emit_queue);
  return null_answer();
}

// Queues a download. Language models never reach the queue here: they need the one known id and a
// supplied route. The id is tested first, so with no route "abc" gives "unknown model abc", while
// the built-in id gives the unsupported message.
Answer download_queue_enqueue_command(foundation::AppState& state, providers_http::DownloadKind kind,
                                      std::string_view id, const std::function<void()>& emit_queue,
                                      const BuiltinRoute& builtin_enqueue) {
  if (kind == providers_http::DownloadKind::Llm) {
    if (id != providers_http::BUILTIN_LLM_ID) return std::unexpected(AppError::config("unknown model " + std::string(id)));
    if (!builtin_enqueue) return std::unexpected(AppError::config(std::string(BUILTIN_UNSUPPORTED)));
    if (auto queued = builtin_enqueue(); !queued) return std::unexpected(std::move(queued).error());
    call(emit_queue);
    return null_answer();
  }
  // For the remaining kinds the id is passed on unchecked, and the queue's own refusal becomes the
  // answer.
  if (auto queued = state.download_queue().enqueue(kind, id); !queued) {
    return std::unexpected(to_app_error(queued.error()));
  }
  call(emit_queue);
  return null_answer();
}

}  // namespace tavik::commands
