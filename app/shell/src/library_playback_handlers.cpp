#include "handler_bodies.h"
#include "library_handler_parts.h"
#include "tavik/library/media_server.h"
#include "tavik/library/playback.h"

namespace tavik::shell {

using foundation::AppState;
using handler_bodies::with_state;

void register_playback_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host) {
  // The address never expires: the server checks the vault and the file on
  // every request, so the page keeps it for as long as it plays.
  dispatcher.register_handler("session_playback_url", [host](CommandContext& ctx) -> CommandResult {
    if (!host->media) return std::unexpected(CommandError::text("the media server is not running"));
    return json::Value(library::playback_url(host->media->base_url(), ctx.args.string("sessionId")));
  });
  dispatcher.register_handler(
      "session_has_playback_audio", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        return json::Value(library::session_has_playback_audio(state.profile_dir(), ctx.args.string("sessionId")));
      }));
  // Nothing is kept per address, so there is nothing to free.
  dispatcher.register_handler("session_playback_release",
                              [](CommandContext&) -> CommandResult { return json::Value(); });
}

}  // namespace tavik::shell
