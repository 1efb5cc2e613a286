#pragma once
// The groups of the library's page commands, each registered from its own
// file by register_library_commands.

#include <memory>

#include "tavik/shell/library_handlers.h"

namespace tavik::shell {

// session_playback_url, session_has_playback_audio, session_playback_release.
void register_playback_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host);

}  // namespace tavik::shell
