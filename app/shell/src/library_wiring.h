#pragma once
// The assembly of the library's commands into the application: the media
// server, the native dialogs and the hooks into recording and finalize.

#include <functional>
#include <memory>

#include "tavik/shell/library_handlers.h"
#include "tavik/shell/window_host.h"

namespace tavik::recording_control {
class RecordingControl;
}

namespace tavik::shell {

struct LibraryWiring {
  // Runs an operation on the UI thread and waits for it (the application's
  // window operation).
  std::function<WindowResult(const std::function<WindowResult(WindowHost&)>&)> window_op;
  // The integrity check a session gets after a cut; none: no check.
  std::function<void(std::string_view session_id)> check_integrity;
};

// Fills the host's media server (started for the host's profile; none,
// with a warning, when it cannot start), its dialogs, the hand-off of an
// imported session to finalize and the session cuts (which ask the host's
// recording_holds, so that is set first).
void wire_library_host(LibraryCommandHost& host, const LibraryWiring& wiring);

// Whether the control's recording in progress is this session.
bool recording_holds_session(recording_control::RecordingControl* control, std::string_view session_id);

// The media server's origin for the page's security policy; empty without
// a server.
std::string media_origin_of(const LibraryCommandHost* host);

}  // namespace tavik::shell
