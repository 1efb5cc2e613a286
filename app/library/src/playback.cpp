/*
 * Finds a session's playback audio through the finalize lookup and builds its meeting URL; the
 * yes/no check is that same lookup with the error dropped.
 */
#include "tavik/library/playback.h"

#include "tavik/finalize/playback_path.h"
#include "tavik/foundation/profile.h"
#include "tavik/sealfile/key_store.h"

namespace tavik::library {

std::expected<std::filesystem::path, foundation::AppError> playback_path(const std::filesystem::path& profile,
                                                                         std::string_view session_id) {
  finalize::FinalizeContext context;
  context.profile_dir = profile;
  // Holds the profile by reference, which is enough because the context does not outlive this
  // call.
  context.session_dir_of = [&profile](std::string_view id) { return foundation::session_dir(profile, id); };
  auto path = finalize::resolve_playback_path(context, session_id);
  if (!path) return std::unexpected(foundation::AppError::config(path.error().text()));
  return std::move(*path);
}

bool session_has_playback_audio(const std::filesystem::path& profile, std::string_view session_id) {
  if (!sealfile::has_content_key()) return false;
  return playback_path(profile, session_id).has_value();
}

// The parts are joined as they are, so the base must come without a trailing slash: "b" and "s1"
// give "b/session/s1/meeting".
std::string playback_url(std::string_view base, std::string_view session_id) {
  std::string url(base);
  url += "/session/";
  url += session_id;
  url += "/meeting";
  return url;
}

}  // namespace tavik::library
