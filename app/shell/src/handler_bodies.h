#pragma once
// Shared pieces of the page-command handler files: an answer made JSON, and
// bodies that need the profile's application state.

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell::handler_bodies {

inline CommandResult answered(std::expected<std::string, foundation::AppError> answer) {
  if (!answer) return std::unexpected(CommandError(std::move(answer.error())));
  return JsonText{std::move(*answer)};
}

// A record written as JSON text, or its writing error as a Config error.
inline CommandResult json_text(json::Result<std::string> text) {
  if (!text) return std::unexpected(CommandError(foundation::AppError::config(text.error().to_string())));
  return JsonText{std::move(*text)};
}

// The request record under `key` of a command's arguments.
template <class Request>
std::expected<Request, CommandError> request_of(const CommandArgs& args, std::string_view key) {
  auto request = json::from_value<Request>(args.object(key));
  if (!request) return std::unexpected(CommandError::invalid_args(std::string(key), request.error().to_string()));
  return std::move(*request);
}

// A body that needs the profile's application state; `host` is any command
// host with a `state` pointer.
template <class HostPtr, class Body>
CommandHandler with_state(HostPtr host, Body body) {
  return [host, body = std::move(body)](CommandContext& ctx) -> CommandResult {
    if (!host->state) return std::unexpected(CommandError::text("the profile is not available"));
    return body(*host->state, ctx);
  };
}

}  // namespace tavik::shell::handler_bodies
