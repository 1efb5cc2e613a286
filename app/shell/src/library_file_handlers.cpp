#include <fmt/format.h>

#include "handler_bodies.h"
#include "library_handler_parts.h"
#include "tavik/integrations/workflows/workflow_queue.h"
#include "tavik/base/utf8.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/library/audio_export.h"
#include "tavik/library/audio_import.h"
#include "tavik/library/markdown_export.h"
#include "tavik/sealfile/key_store.h"

namespace tavik::shell {

using foundation::AppError;
using foundation::AppState;
using handler_bodies::with_state;

namespace {

using LibraryHostPtr = std::shared_ptr<LibraryCommandHost>;

// A dialog's answer as the command's: the path as text, null when the user
// cancelled; a dialog that could not open fails the task.
std::expected<std::optional<std::string>, CommandError> dialog_path(std::string_view task, const DialogAnswer& answer) {
  if (!answer) {
    return std::unexpected(CommandError(AppError::config(fmt::format("{} task failed: {}", task, answer.error()))));
  }
  return *answer;
}

CommandResult path_answer(const std::string& path) { return json::Value(base::utf8_lossy(path)); }

void register_picker(Dispatcher& dispatcher, const LibraryHostPtr& host) {
  dispatcher.register_handler("pick_import_audio", [host](CommandContext&) -> CommandResult {
    if (!sealfile::has_content_key()) return std::unexpected(CommandError(AppError::vault_locked()));
    return library_task("pick", [&]() -> CommandResult {
      if (!host->dialogs.pick_file || !host->picks) {
        return std::unexpected(CommandError(AppError::config("pick task failed: no windows")));
      }
      FileFilter filter{.name = "Audio", .extensions = {}};
      for (const char* extension : library::IMPORT_AUDIO_EXTENSIONS) filter.extensions.emplace_back(extension);
      auto chosen = dialog_path("pick", host->dialogs.pick_file(filter));
      if (!chosen) return std::unexpected(std::move(chosen.error()));
      if (!*chosen) return json::Value();
      const std::string text = base::utf8_lossy(**chosen);
      commands::record_picked_audio(*host->picks, text);
      return json::Value(text);
    });
  });
}

void register_import(Dispatcher& dispatcher, const LibraryHostPtr& host) {
  dispatcher.register_handler(
      "import_audio_meeting", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        auto request = json::from_value<library::ImportAudioRequest>(ctx.args.object("req"));
        if (!request) return std::unexpected(CommandError::invalid_args("req", request.error().to_string()));
        if (!host->picks)
          return std::unexpected(CommandError(AppError::config("the audio file was not chosen in the file picker")));
        return library_task("import", [&]() -> CommandResult {
          auto imported = library::import_audio_meeting(state, *host->picks, *request);
          if (!imported) return std::unexpected(CommandError(std::move(imported.error())));
          library::emit_library_changed(host->emit, library::LibraryChangeKind::Added, imported->session_id);
          if (host->trigger_workflows) {
            if (auto snapshot = integrations::workflow_session_snapshot(state.profile_dir(), imported->session_id)) {
              host->trigger_workflows("imported", *snapshot);
            }
          }
          // The imported session goes the way of a stopped recording.
          if (host->finalize_imported) host->finalize_imported(imported->session_id);
          auto text = json::write(*imported);
          if (!text) return std::unexpected(CommandError(AppError::config(text.error().to_string())));
          return JsonText{std::move(*text)};
        });
      }));
}

void register_exports(Dispatcher& dispatcher, const LibraryHostPtr& host) {
  dispatcher.register_handler(
      "export_session_audio", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        const std::string& format_text = ctx.args.string("format");
        const auto format = library::audio_format_of(format_text);
        if (!format) return std::unexpected(CommandError(AppError::config("unknown audio format: " + format_text)));
        return library_task("export", [&]() -> CommandResult {
          if (!sealfile::has_content_key()) return std::unexpected(CommandError(AppError::vault_locked()));
          if (!host->dialogs.choose_save_path) {
            return std::unexpected(CommandError(AppError::config("export task failed: no windows")));
          }
          const SaveDialogRequest request{.title = "Export audio",
                                          .default_name = ctx.args.string("defaultFileName"),
                                          .filter = {.name = "Audio", .extensions = {format_text}}};
          auto chosen = dialog_path("export", host->dialogs.choose_save_path(request));
          if (!chosen) return std::unexpected(std::move(chosen.error()));
          if (!*chosen) return json::Value();
          auto exported = library::export_session_audio(state, ctx.args.string("sessionId"), *format, **chosen);
          if (!exported) return std::unexpected(CommandError(std::move(exported.error())));
          return path_answer(**chosen);
        });
      }));

  dispatcher.register_handler("save_text_file", [host](CommandContext& ctx) -> CommandResult {
    if (!sealfile::has_content_key()) return std::unexpected(CommandError(AppError::vault_locked()));
    return library_task("save", [&]() -> CommandResult {
      if (!host->dialogs.choose_save_path) {
        return std::unexpected(CommandError(AppError::config("save task failed: no windows")));
      }
      const SaveDialogRequest request{
          .title = ctx.args.string("title"),
          .default_name = ctx.args.string("defaultFileName"),
          .filter = {.name = ctx.args.string("filterName"), .extensions = ctx.args.string_list("extensions")}};
      auto chosen = dialog_path("save", host->dialogs.choose_save_path(request));
      if (!chosen) return std::unexpected(std::move(chosen.error()));
      if (!*chosen) return json::Value();
      auto saved = library::save_text_file(**chosen, ctx.args.string("contents"));
      if (!saved) return std::unexpected(CommandError(std::move(saved.error())));
      return path_answer(**chosen);
    });
  });
}

}  // namespace

void register_file_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host) {
  register_picker(dispatcher, host);
  register_import(dispatcher, host);
  register_exports(dispatcher, host);
}

}  // namespace tavik::shell
