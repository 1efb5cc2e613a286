#pragma once
// What a command body gives the dispatcher: the JSON text of its result, or
// the AppError the page receives as the error object.

#include <expected>
#include <string>

#include "tavik/foundation/app_error.h"

namespace tavik::commands {

using Answer = std::expected<std::string, foundation::AppError>;

// The JSON text of a result whose writing can fail only for a value that is
// not UTF-8 (a path); such a failure becomes a Config error with the
// writer's text.
template <class Result>
Answer answer_json(Result written) {
  if (!written) return std::unexpected(foundation::AppError::config(written.error().to_string()));
  return std::move(*written);
}

}  // namespace tavik::commands
