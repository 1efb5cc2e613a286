#pragma once
// The session library's page commands on the dispatcher: the listing and
// one session's reading, search, tags, contacts, session meta and notes,
// playback through the media server, the file pickers, import, export,
// text save, cuts, deletion and the storage statistics. Every handler is registered whether or not the
// application holds a profile; without an AppState each call is rejected
// with a plain text.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_state.h"
#include "tavik/library/library_events.h"
#include "tavik/library/session_edit_commands.h"
#include "tavik/shell/command_registry.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::commands {
class DialogPicks;
}

namespace tavik::library {
class MediaServer;
}

namespace tavik::integrations {
struct SessionSnapshot;
}

namespace tavik::shell {

// One file-type filter of a native file dialog: its name and extensions
// without the dot ("Audio", {"mp3", "wav"}).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// A save dialog: title, proposed file name and its one filter.
struct SaveDialogRequest {
  std::string title;
  std::string default_name;
  FileFilter filter;
};

// What a native dialog gave: a local path, none when the user cancelled;
// the error text when no dialog could be opened.
using DialogAnswer = std::expected<std::optional<std::string>, std::string>;

// The native dialogs the library's commands open. Each blocks its caller
// (a command's task, never the UI thread) until the user answers.
struct LibraryDialogs {
  std::function<DialogAnswer(const FileFilter& filter)> pick_file;
  std::function<DialogAnswer(const SaveDialogRequest& request)> choose_save_path;
};

struct LibraryCommandHost {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  // Sends "library:changed" and the library's other events to every window
  // and the back end's listeners.
  library::EventSender emit;
  // The media server that streams session audio; none: playback addresses
  // cannot be made.
  std::shared_ptr<library::MediaServer> media;
  // What the user chose in the dialogs (shared with the profile commands).
  std::shared_ptr<commands::DialogPicks> picks;
  LibraryDialogs dialogs;
  // Queues the workflows of a session event: "deleted" with the snapshot
  // taken before the folder went, "imported" after the import's event.
  // Empty: no workflows run.
  std::function<void(std::string_view trigger, const integrations::SessionSnapshot& snapshot)> trigger_workflows;
  // Before a session is deleted: stops its recording when it is the one in
  // progress (no finalize). True when it stopped one.
  std::function<bool(std::string_view session_id)> stop_recording_of;
  // Whether the recording in progress is this session.
  std::function<bool(std::string_view session_id)> recording_holds;
  // The session editing code behind truncate and split; empty hooks
  // answer that cutting is not available.
  library::SessionEditHooks edits;
  // Hands a newly imported session to finalize, as a stopped recording is.
  std::function<void(std::string_view session_id)> finalize_imported;
  // Where the session stands ("awaiting-recovery", ...), read_session's
  // "state"; none: read_session leaves it out.
  std::function<std::optional<std::string>(std::string_view session_id)> session_state;
};

void register_library_commands(Dispatcher& dispatcher, std::shared_ptr<LibraryCommandHost> host);

}  // namespace tavik::shell
