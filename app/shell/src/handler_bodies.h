#pragma once
// Shared pieces of the page-command handler files: an answer made JSON, and
// bodies that need the profile's application state.

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "tavik/foundation/app_error.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell::handler_bodies {

inline CommandResult answered(std::expected<std::string, foundation::AppError> answer) {
  if (!answer) return std::unexpected(CommandError(std::move(answer.error())));
  return JsonText{std::move(*answer)};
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
