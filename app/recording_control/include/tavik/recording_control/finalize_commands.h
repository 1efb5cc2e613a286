#pragma once
// The finalize commands at the recording boundary: the page resumes a
// finalize stopped at the label gate, follows a finalize's progress, stamps
// a session it finished by hand, and rebuilds a finished session's missing
// files. Each takes the session by its id; the folder is the one under the
// profile's sessions folder.
//
// The finalize pipeline lends the work through FinalizeHooks; a command
// whose hook is missing is not offered (the shell leaves it unregistered).
//
// Thread contract: every body blocks on file I/O or a finalize; call them
// from a blocking task, never from the UI thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/value.h"
#include "tavik/recording_control/recording_control.h"

namespace tavik::recording_control {

// What a finalize run ended with: the FinalizeOutcome's JSON text, and
// whether it reached the end ("completed") or stopped at the label gate.
struct FinalizeAnswer {
  std::string outcome_json;
  bool completed = false;
};

// The finalize status of a session folder as the page is to see it (JSON
// text, "null" without one).
std::optional<std::string> finalize_status_for_page(const std::filesystem::path& session_folder);

struct FinalizeHooks {
  // Resumes the finalize of the request's session (the request as the page
  // sent it under "req").
  std::function<std::expected<FinalizeAnswer, foundation::AppError>(const json::Value& request)> resume;
  // The status the page is to see (finalize.status.json, a stale stage
  // read as done once the manifest is stamped) as JSON text, or none.
  std::function<std::optional<std::string>(const std::filesystem::path& session_folder)> read_status =
      finalize_status_for_page;
  // Rebuilds the session's missing derived files; how many were rebuilt.
  std::function<std::expected<std::uint32_t, foundation::AppError>(std::string_view session_id)> repair;
  // Stamps the session's manifest as finalized (the finalize pipeline's
  // stamp: live speaker naming stopped and waited for first); never fails.
  std::function<void(std::string_view session_id)> mark_complete;
  // Runs the workflows triggered by a failed finalize of the session.
  std::function<void(std::string_view session_id)> finalize_failed;
};

class FinalizeCommands {
 public:
  FinalizeCommands(std::shared_ptr<foundation::AppState> state, EventSink emit, FinalizeHooks hooks)
      : m_state(std::move(state)), m_emit(std::move(emit)), m_hooks(std::move(hooks)) {}

  const FinalizeHooks& hooks() const { return m_hooks; }

  // recording_resume_finalize: the outcome's JSON. After a completed run
  // "library:changed" finalized; after a failed one "library:changed"
  // updated and the finalize_failed workflows. A body that throws answers
  // Provider "os thread panicked".
  std::expected<std::string, foundation::AppError> resume(const json::Value& request, const std::string& session_id);
  // read_finalize_status: the status JSON text, or "null".
  std::string read_status(std::string_view session_id);
  // mark_session_complete: stamps the session's manifest as finalized
  // through the mark_complete hook, then sends "library:changed" finalized.
  // Never fails: a session without a manifest or a failed stamp is logged.
  void mark_complete(std::string_view session_id);
  // repair_session: the number of files rebuilt.
  std::expected<std::uint32_t, foundation::AppError> repair(std::string_view session_id);

 private:
  std::filesystem::path session_folder(std::string_view session_id) const;
  void library_changed(library::LibraryChangeKind kind, std::string_view session_id) const;

  std::shared_ptr<foundation::AppState> m_state;
  EventSink m_emit;
  FinalizeHooks m_hooks;
};

}  // namespace tavik::recording_control
