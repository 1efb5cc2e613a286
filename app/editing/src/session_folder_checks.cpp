/*
 * Lets a session folder be deleted only when it lies strictly below the sessions root. Both paths
 * are resolved to their real locations first, links included, and then compared component by
 * component. remove_session_folder runs this check and deletes the resolved path that comes back,
 * not the one it was given. The cached keys of both spellings are forgotten whether or not the
 * deletion succeeded.
 */
#include "tavik/editing/session_folder_checks.h"

#include <fmt/format.h>

#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::editing {

namespace fs = std::filesystem;
using foundation::AppError;

bool path_is_within(const fs::path& inner, const fs::path& outer) {
  // Whole components are compared, so /a/bc is not within /a/b although its text begins the same.
  // Equal paths count as within, which is why the caller tests for the root separately.
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b) {
    // A trailing separator gives an empty last component; it adds nothing.
    if (b->empty()) continue;
    if (a == inner.end() || *a != *b) return false;
    ++a;
  }
  return true;
}

std::expected<fs::path, AppError> ensure_inside_sessions_root(const fs::path& sessions_root,
                                                              const fs::path& session_folder) {
  std::error_code error;
  // canonical needs the path to exist, so a missing folder ends here with an error.
  const fs::path folder = fs::canonical(session_folder, error);
  if (error) return std::unexpected(AppError::config(fmt::format("canonicalize session path: {}", error.message())));
  const fs::path root = fs::canonical(sessions_root, error);
  if (error) return std::unexpected(AppError::config(fmt::format("canonicalize sessions root: {}", error.message())));
  // The root itself is no session folder: removing it would take the
  // whole library.
  if (folder == root || !path_is_within(folder, root)) {
    return std::unexpected(AppError::config("session path escapes the sessions directory (symlink?)"));
  }
  return folder;
}

std::expected<void, AppError> remove_session_folder(const fs::path& sessions_root, const fs::path& session_folder) {
  auto canonical = ensure_inside_sessions_root(sessions_root, session_folder);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  auto removed = syncsafe::syncsafe_remove_dir_all(*canonical);
  sealfile::forget_cached_session_key(session_folder);
  sealfile::forget_cached_session_key(*canonical);
  if (!removed) {
    return std::unexpected(
        AppError::io(fmt::format("delete {}: {}", canonical->string(), removed.error().to_string())));
  }
  return {};
}

}  // namespace tavik::editing
