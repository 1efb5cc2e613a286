#pragma once
// The finalize pipeline in the application: the FinalizeApp over the
// profile, the finalize commands on the dispatcher
// (recording_finalize_and_summarize, retry_finalize, finalize_recovery) and
// the transcript commands (transcribe, dedup, polish),
// the recording commands' finalize hooks (resume after the label gate,
// repair_session), the live diarize stop signal at a recording's stop, and
// the vault's start-up integrity pass and orphan scans.
//
//   auto finalize = FinalizeAssembly::create(state, emit, spawn);
//   finalize->fill_vault_hooks(host.hooks);            // before the vault services exist
//   exit_flush.push_back([r = finalize->orphan_relook()] { r->stop(); });
//   services.stop_live_names = finalize->stop_signal(std::move(services.stop_live_names));
//   finalize->attach_recording(control);               // once the control exists
//   hooks = finalize->recording_hooks(hooks);
//   finalize->register_commands(dispatcher);
//   library_host->session_state = finalize->state_reader();
//
// Thread contract: build and wire at assembly, on the main thread; the
// hooks and commands then run on any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/finalize/finalize_app.h"
#include "tavik/foundation/app_state.h"
#include "tavik/recording_control/finalize_commands.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/shell/command_registry.h"
#include "tavik/shell/shell_tasks.h"
#include "tavik/vault/vault_services.h"

namespace tavik::assistants {
class BuiltinModel;
}

namespace tavik::finalize {
class OrphanRelook;
}

namespace tavik::shell {

class FinalizeAssembly : public std::enable_shared_from_this<FinalizeAssembly> {
 public:
  // `session_progress` carries a resumed finalize's progress to the page;
  // `vault` gives diarization the enrolled voices while it is open, and
  // with it the summary and chapter steps ask the AI provider.
  static std::shared_ptr<FinalizeAssembly> create(
      std::shared_ptr<foundation::AppState> state, recording_control::EventSink emit,
      std::function<void(std::function<void()>)> spawn_blocking,
      std::function<void(std::string_view session_id, const StageProgress&)> session_progress,
      std::shared_ptr<vault::VaultState> vault = nullptr,
      std::shared_ptr<assistants::BuiltinModel> builtin = nullptr);

  // The start-up integrity pass (after the vault opens: sealed sessions
  // need the content key) and an orphan scan at every change of the keys.
  void fill_vault_hooks(vault::VaultServiceHooks& hooks);
  // A stopped recording's live diarize pass is told to finish before the
  // live naming hook that was there runs.
  std::function<void(std::string_view)> stop_signal(std::function<void(std::string_view)> then) const;
  // Launch reconcile leaves the running recording and a start in progress
  // alone.
  void attach_recording(std::weak_ptr<recording_control::RecordingControl> control);
  recording_control::FinalizeHooks recording_hooks(recording_control::FinalizeHooks hooks);
  // Registers the finalize and transcript commands, and the gate by which
  // the commands of the session page's actions follow the session's state
  // (session_gate.h).
  void register_commands(Dispatcher& dispatcher);
  // Where a session stands, by its state's word; none for no session.
  std::function<std::optional<std::string>(std::string_view session_id)> state_reader() const;

  const std::shared_ptr<const finalize::FinalizeApp>& app() const { return m_app; }
  // Starts a later orphan scan for a session a scan passed over only for
  // now; the application keeps it and stops it in its exit flush.
  const std::shared_ptr<finalize::OrphanRelook>& orphan_relook() const { return m_orphan_relook; }

 private:
  FinalizeAssembly() = default;
  std::optional<std::string> running_session_id() const;
  bool recording_starting() const;

  std::shared_ptr<foundation::AppState> m_state;
  std::shared_ptr<const finalize::FinalizeApp> m_app;
  std::shared_ptr<finalize::OrphanRelook> m_orphan_relook;
  std::function<void(std::string_view session_id, const StageProgress&)> m_session_progress;
  mutable std::mutex m_control_mutex;
  std::weak_ptr<recording_control::RecordingControl> m_control;
};

// The command error of a finalize error, kind for kind.
foundation::AppError to_app_error(const finalize::FinalizeError& error);

}  // namespace tavik::shell
