/*
 * Registers the commands for the close prompt, the main and mini windows, the clock style and the
 * build information. The window host and the prompt are fetched through callbacks on each call,
 * because they may not exist when the commands are registered, and a null answer is handled in
 * each handler. Window failures pass through one helper that turns them into text errors.
 */
#include "tavik/foundation/build_revision.h"
#include "tavik/foundation/version.h"
#include "tavik/json/writer.h"
#include "tavik/shell/app.h"

namespace tavik::shell {

namespace {

// Success carries no data, so it becomes JSON null.
CommandResult window_result(const WindowResult& result) {
  if (!result) return std::unexpected(CommandError::text(result.error()));
  return json::Value();
}

}  // namespace

void register_shell_commands(Dispatcher& dispatcher, std::function<WindowHost*()> windows,
                             std::function<ClosePrompt*()> close_prompt, ClockStyle& clock) {
  dispatcher.register_handler("resolve_close_prompt", [close_prompt](CommandContext& ctx) -> CommandResult {
    ClosePrompt* prompt = close_prompt();
    const std::string& choice = ctx.args.string("choice");
    if (prompt == nullptr) {
      // No window has asked yet; only the choice itself is checked.
      if (choice == "minimize" || choice == "quit" || choice == "cancel") return json::Value();
      return std::unexpected(CommandError(foundation::AppError::config("unknown close choice: " + choice)));
    }
    // An existing prompt judges the choice itself, and its error becomes the command's.
    if (auto resolved = prompt->resolve(choice); !resolved) return std::unexpected(CommandError(resolved.error()));
    return json::Value();
  });
  dispatcher.register_handler("show_main_window", [windows](CommandContext&) -> CommandResult {
    WindowHost* host = windows();
    if (host == nullptr) return std::unexpected(CommandError::text("show main window: no windows yet"));
    return window_result(show_window_by_mode(*host));
  });
  dispatcher.register_handler("show_mini_window", [windows](CommandContext&) -> CommandResult {
    WindowHost* host = windows();
    if (host == nullptr) return std::unexpected(CommandError::text("show mini window: no windows yet"));
    return window_result(show_mini_window(*host));
  });
  // The clock is captured by reference, so it must outlive the dispatcher's handlers.
  dispatcher.register_handler("set_clock_hour12", [&clock](CommandContext& ctx) -> CommandResult {
    clock.set_hour12(ctx.args.boolean("hour12"));
    return json::Value();
  });
  // The object is written by hand in a fixed order, version, sha, tagged, and returned as finished
  // JSON text.
  dispatcher.register_handler("build_info", [](CommandContext&) -> CommandResult {
    json::Writer writer(json::Style::Compact);
    writer.begin_object();
    writer.key("version");
    writer.string(foundation::APP_VERSION);
    writer.key("sha");
    writer.string(foundation::APP_BUILD_SHA);
    writer.key("tagged");
    writer.boolean(foundation::APP_BUILD_TAGGED);
    writer.end_object();
    return JsonText{writer.take_text()};
  });
}

}  // namespace tavik::shell
