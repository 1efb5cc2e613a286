#include "library_wiring.h"

#include "folder_picker.h"
#include "tavik/editing/session_cuts.h"
#include "tavik/base/log.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/media_server.h"
#include "tavik/library/session_folders.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

namespace {

// Runs a dialog on the UI thread and waits for the user's answer.
template <class Run>
DialogAnswer on_ui(const LibraryWiring& wiring, Run run) {
  auto chosen = std::make_shared<std::optional<std::string>>();
  auto shown = wiring.window_op([chosen, run](WindowHost&) -> WindowResult {
    *chosen = run();
    return {};
  });
  if (!shown) return std::unexpected(shown.error());
  return *chosen;
}

// The editing code's cuts behind the library's truncate and split.
void wire_session_cuts(library::SessionEditHooks& edits, editing::EditingHost editing) {
  edits.truncate_after = [editing](std::string_view session_id,
                                   std::uint64_t cut_ms) -> std::expected<library::TruncateResult, foundation::AppError> {
    auto cut = editing::truncate_session_after(editing, session_id, cut_ms);
    if (!cut) return std::unexpected(std::move(cut.error()));
    return library::TruncateResult{.chunks_removed = cut->chunks_removed,
                                   .chunks_kept = cut->chunks_kept,
                                   .duration_seconds = static_cast<std::int64_t>(cut->duration_seconds),
                                   .untrimmed_logs = std::move(cut->untrimmed_logs)};
  };
  edits.split_at = [editing](std::string_view session_id,
                             std::uint64_t cut_ms) -> std::expected<library::SplitResult, foundation::AppError> {
    auto cut = editing::split_session_at(editing, session_id, cut_ms);
    if (!cut) return std::unexpected(std::move(cut.error()));
    return library::SplitResult{.new_session_id = std::move(cut->new_session_id),
                                .chunks_moved = cut->chunks_moved,
                                .chunks_kept = cut->chunks_kept,
                                .untrimmed_logs = std::move(cut->untrimmed_logs)};
  };
}

}  // namespace

void wire_library_host(LibraryCommandHost& host, const LibraryWiring& wiring) {
  if (host.state) {
    library::MediaServerOptions options{.profile_dir = host.state->profile_dir(), .vault_unlocked = {}};
    if (host.vault) options.vault_unlocked = [vault = host.vault] { return vault::vault_is_unlocked(*vault); };
    auto server = library::MediaServer::start(std::move(options));
    if (server) {
      host.media = std::shared_ptr<library::MediaServer>(std::move(*server));
    } else {
      TAVIK_LOG_WARN("library", "session playback is unavailable: {}", server.error());
    }
  }
  if (host.state) {
    // An imported session goes the way of a stopped recording: its key is
    // pinned for the finalize the page starts next, so locking the vault
    // in between does not stop that finalize.
    host.finalize_imported = [profile = host.state->profile_dir()](std::string_view session_id) {
      recording_control::park_session_for_finalize(
          session_id, sealfile::pin_session_key(foundation::session_dir(profile, session_id)));
    };
    host.edits.session_dir = [profile = host.state->profile_dir()](std::string_view session_id) {
      return foundation::session_dir(profile, session_id);
    };
    wire_session_cuts(host.edits, editing::EditingHost{.profile_dir = host.state->profile_dir(),
                                                       .is_recording = host.recording_holds});
    host.edits.check_integrity = wiring.check_integrity;
  }
  host.dialogs.pick_file = [wiring](const FileFilter& filter) {
    return on_ui(wiring, [filter] { return run_file_picker(filter); });
  };
  host.dialogs.choose_save_path = [wiring](const SaveDialogRequest& request) {
    return on_ui(wiring, [request] { return run_save_picker(request); });
  };
}

bool recording_holds_session(recording_control::RecordingControl* control, std::string_view session_id) {
  if (control == nullptr) return false;
  std::lock_guard lock(control->handle().mutex());
  const auto& slot = control->handle().slot();
  return slot && library::folder_name_text(slot->recorder->session_dir()) == session_id;
}

std::string media_origin_of(const LibraryCommandHost* host) {
  return host != nullptr && host->media ? host->media->origin() : std::string();
}

}  // namespace tavik::shell
