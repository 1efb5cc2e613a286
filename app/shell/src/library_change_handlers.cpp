#include <fmt/format.h>

#include "handler_bodies.h"
#include "library_handler_parts.h"
#include "tavik/integrations/workflows/workflow_queue.h"
#include "tavik/library/recordings_storage.h"
#include "tavik/library/session_deletion.h"
#include "tavik/library/session_edit_commands.h"

namespace tavik::shell {

using foundation::AppError;
using foundation::AppState;
using handler_bodies::with_state;

namespace {

template <class Record>
CommandResult record_answer(const std::expected<Record, AppError>& record) {
  if (!record) return std::unexpected(CommandError(record.error()));
  auto text = json::write(*record);
  if (!text) return std::unexpected(CommandError(AppError::config(text.error().to_string())));
  return JsonText{std::move(*text)};
}

}  // namespace

void register_change_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host) {
  dispatcher.register_handler(
      "delete_session", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        const std::string& session_id = ctx.args.string("sessionId");
        return library_task("delete", [&]() -> CommandResult {
          // The recording in progress ends first, without a finalize, so
          // nothing writes into the folder while it goes.
          if (host->stop_recording_of) host->stop_recording_of(session_id);
          // The workflows see the session as it was; a session that cannot
          // be read starts none.
          std::optional<integrations::SessionSnapshot> snapshot;
          if (host->trigger_workflows) {
            if (auto taken = integrations::workflow_session_snapshot(state.profile_dir(), session_id)) {
              snapshot = std::move(*taken);
            }
          }
          auto deleted = library::delete_session_folder(state, session_id);
          // Announced whatever the deletion answered: the page reads the
          // library again and shows what is really there.
          library::emit_library_changed(host->emit, library::LibraryChangeKind::Deleted, session_id);
          if (!deleted) return std::unexpected(CommandError(std::move(deleted.error())));
          if (snapshot) host->trigger_workflows("deleted", *snapshot);
          return json::Value();
        });
      }));

  const auto busy = [host](std::string_view session_id) {
    return host->recording_holds && host->recording_holds(session_id);
  };
  dispatcher.register_handler(
      "recordings_stats", with_state(host, [busy](AppState& state, CommandContext&) -> CommandResult {
        return library_task("recordings",
                            [&] { return record_answer(library::recordings_stats_scan(state.profile_dir(), busy)); });
      }));
  dispatcher.register_handler("recordings_delete_all",
                              with_state(host, [host, busy](AppState& state, CommandContext&) -> CommandResult {
                                return library_task("recordings", [&] {
                                  return record_answer(library::recordings_delete_all(
                                      state.profile_dir(), busy, [&host](const library::DeleteProgress& progress) {
                                        auto payload = json::write(progress);
                                        // A progress report that cannot be sent does not stop the work.
                                        if (payload && host->emit)
                                          (void)host->emit(library::DELETE_PROGRESS_EVENT, std::move(*payload));
                                      }));
                                });
                              }));

  // Cuts of a finished session; the editing code does the cutting.
  dispatcher.register_handler("truncate_session_after", [host](CommandContext& ctx) -> CommandResult {
    return handler_bodies::answered(library::truncate_session_command(
        host->edits, host->emit, ctx.args.string("sessionId"), ctx.args.count("cutMs")));
  });
  dispatcher.register_handler("split_session_at", [host](CommandContext& ctx) -> CommandResult {
    return handler_bodies::answered(
        library::split_session_command(host->edits, host->emit, ctx.args.string("sessionId"), ctx.args.count("cutMs")));
  });
}

}  // namespace tavik::shell
