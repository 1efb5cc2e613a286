#include "tavik/shell/library_handlers.h"

#include <fmt/format.h>

#include "tavik/library/library_rows.h"
#include "tavik/library/session_reading.h"

namespace tavik::shell {

namespace {

using foundation::AppError;
using foundation::AppState;
using Host = std::shared_ptr<LibraryCommandHost>;

CommandResult answered(std::expected<std::string, AppError> answer) {
  if (!answer) return std::unexpected(CommandError(std::move(answer.error())));
  return JsonText{std::move(*answer)};
}

// A body that needs the profile's application state.
template <class Body>
CommandHandler with_state(Host host, Body body) {
  return [host, body = std::move(body)](CommandContext& ctx) -> CommandResult {
    if (!host->state) return std::unexpected(CommandError::text("the profile is not available"));
    return body(*host->state, ctx);
  };
}

// The body of an async command, run as its blocking task: a task that
// fails ends the call with Config "<task> task failed: <why>".
template <class Body>
CommandResult blocking_task(std::string_view task, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(CommandError(AppError::config(fmt::format("{} task failed: {}", task, e.what()))));
  } catch (...) {
    return std::unexpected(CommandError(AppError::config(fmt::format("{} task failed: unknown failure", task))));
  }
}

}  // namespace

void register_library_commands(Dispatcher& dispatcher, std::shared_ptr<LibraryCommandHost> host) {
  const auto add = [&dispatcher](std::string_view name, CommandHandler handler) {
    dispatcher.register_handler(name, std::move(handler));
  };

  // The listing and one session.
  add("list_sessions", with_state(host, [](AppState& state, CommandContext&) {
        return blocking_task("list sessions", [&] { return answered(library::list_sessions_command(state)); });
      }));
  add("read_session", with_state(host, [](AppState& state, CommandContext& ctx) {
        return answered(library::read_session_command(state, ctx.args.string("sessionId")));
      }));
}

}  // namespace tavik::shell
