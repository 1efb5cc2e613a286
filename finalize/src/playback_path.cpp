/*
 * Turns a session id into the real path of its recording for playback. The id is checked as text
 * first, then the file and the sessions root are both resolved, and the path is handed out only if
 * the file lies below the root.
 */
#include "tavik/finalize/playback_path.h"

#include <fmt/format.h>

#include <algorithm>

#include "file_checks.h"

namespace tavik::finalize {
namespace {

constexpr std::size_t MAX_SESSION_ID_BYTES = 255;

bool is_playback_session_id(std::string_view id) {
  // With no separators allowed and no leading dot, the id stays a single folder name: "a..b"
  // passes, while ".." and "a/b" do not.
  if (id.empty() || id.size() > MAX_SESSION_ID_BYTES || id.front() == '.') return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// `path` is `root` or lies below it, compared component by component (so
// "/a/sessions-old" is not inside "/a/sessions").
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  // The root must be used up before the first difference; a path shorter than the root ends first
  // and is refused.
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

}  // namespace

FinalizeResult<std::filesystem::path> resolve_playback_path(const FinalizeContext& context,
                                                            std::string_view session_id) {
  if (!is_playback_session_id(session_id)) {
    return std::unexpected(FinalizeError::config(fmt::format("invalid session id: {}", session_id)));
  }
  const std::filesystem::path candidate = context.session_dir(session_id) / "meeting.opus";
  if (!is_file(candidate)) return std::unexpected(FinalizeError::config("meeting.opus not found"));

  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(candidate, error);
  if (error) {
    return std::unexpected(FinalizeError::config(fmt::format("canonicalize playback path: {}", error.message())));
  }
  // The root is resolved too, since a sessions folder reached through a symlink would otherwise
  // share no prefix with the resolved file.
  const std::filesystem::path root = std::filesystem::canonical(context.sessions_dir(), error);
  if (error) {
    return std::unexpected(FinalizeError::config(fmt::format("canonicalize sessions root: {}", error.message())));
  }
  if (!lies_within(file, root)) {
    return std::unexpected(FinalizeError::config("playback path escapes the sessions directory (symlink?)"));
  }
  return file;
}

}  // namespace tavik::finalize
