/*
 * Passes on the library's list of session folders and turns a failure into an Io error that names
 * the folder, as in "list /p/sessions: " and the cause.
 */
#include "listed_sessions.h"

#include <fmt/format.h>

#include "tavik/library/session_folders.h"

namespace tavik::migrations {

std::expected<std::vector<std::filesystem::path>, foundation::AppError> listed_sessions(
    const std::filesystem::path& sessions_root) {
  auto folders = library::list_session_folders(sessions_root);
  if (!folders) {
    return std::unexpected(foundation::AppError::io(
        fmt::format("list {}: {}", sessions_root.string(), folders.error().to_string())));
  }
  return std::move(*folders);
}

}  // namespace tavik::migrations
