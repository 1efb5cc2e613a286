#include "tavik/finalize/finalize_commands.h"

#include <thread>

#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/orphan_recovery.h"

namespace tavik::finalize {

FinalizeResult<FinalizeOutcome> finalize_and_summarize(const FinalizeApp& app, const FinalizeRequest& request) {
  const std::string& id = request.session_id;
  UiEvents* events = app.events.get();
  std::optional<FinalizeResult<FinalizeOutcome>> result;
  bool panicked = false;
  // The launcher runs on a thread of its own, as a stopped recording's
  // finalize may take many minutes; the caller's blocking task waits.
  std::thread launcher([&] {
    try {
      SilentProgressSink silent;
      std::optional<UiProgressSink> ui;
      if (events != nullptr) ui.emplace(*events, id);
      FinalizeProgressSink& sink = ui ? static_cast<FinalizeProgressSink&>(*ui) : silent;
      result.emplace(launch_finalize(app.context, request, sink));
    } catch (...) {
      panicked = true;
    }
  });
  launcher.join();
  if (panicked || !result) return std::unexpected(FinalizeError::provider("os thread panicked"));
  if (!*result) {
    app.library_changed("updated", id);
    // A refusal because the session's finalize runs already is no failure
    // of that finalize, which may well complete: its finalize_failed
    // workflows would tell other tools of a failure that never happened.
    if (!is_still_processing(result->error()) && app.finalize_failed) app.finalize_failed(id);
    return std::move(*result);
  }
  app.library_changed(std::holds_alternative<FinalizeCompleted>(**result) ? "finalized" : "updated", id);
  return std::move(*result);
}

void retry_finalize(const std::shared_ptr<const FinalizeApp>& app, std::string_view session_id) {
  if (is_finalize_running(session_id)) return;
  const std::filesystem::path folder = app->context.session_dir(session_id);
  clear_finalize_recovery(folder);
  set_finalize_status(folder, stage::FINALIZING, 0.05f, "retrying");
  std::thread([app, id = std::string(session_id)] { recover_orphan_in_app(*app, id); }).detach();
}

std::string finalize_recovery_json(const FinalizeApp& app, std::string_view session_id) {
  return json::write(read_finalize_recovery(app.context.session_dir(session_id))).value_or("null");
}

}  // namespace tavik::finalize
