/*
 * Runs the finalize commands for a session through hooks and reports the results to the library.
 * resume and repair run their hook on a thread of their own and turn a body that did not end
 * normally into a provider error; read_status and mark_complete call theirs directly. Library
 * changes go out through the one emit sink, after the hook has returned.
 */
#include "tavik/recording_control/finalize_commands.h"

#include "own_thread.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/foundation/profile.h"

namespace tavik::recording_control {

namespace {

using foundation::AppError;

}  // namespace

std::optional<std::string> finalize_status_for_page(const std::filesystem::path& session_folder) {
  return finalize::finalize_status_json(finalize::read_finalize_status(session_folder));
}

std::filesystem::path FinalizeCommands::session_folder(std::string_view session_id) const {
  return foundation::session_dir(m_state->profile_dir(), session_id);
}

void FinalizeCommands::library_changed(library::LibraryChangeKind kind, std::string_view session_id) const {
  send_library_changed(m_emit, kind, session_id);
}

// Two layers of failure come back: the outer one says the body did not end normally, the inner one
// is the hook's own refusal or error. The lambda refers to the caller's request, so the request
// must stay valid until the hook has ended.
std::expected<std::string, AppError> FinalizeCommands::resume(const json::Value& request,
                                                              const std::string& session_id) {
  auto outcome = run_on_own_thread<FinalizeAnswer>([this, &request] { return m_hooks.resume(request); });
  // A body that never ended normally has told nobody anything.
  if (!outcome) return std::unexpected(AppError::provider(std::move(outcome.error())));
  auto& answer = *outcome;
  if (!answer) {
    library_changed(library::LibraryChangeKind::Updated, session_id);
    // A resume refused while the session is busy (another resume, a cut)
    // is no failed finalize: no finalize_failed workflow hears of it.
    const bool refused = answer.error().kind() == foundation::AppErrorKind::Config &&
                         answer.error().text() == finalize::STILL_PROCESSING;
    if (!refused && m_hooks.finalize_failed) m_hooks.finalize_failed(session_id);
    return std::unexpected(std::move(answer.error()));
  }
  // A resume that succeeds without completing sends no library change; its outcome JSON is still
  // returned.
  if (answer->completed) library_changed(library::LibraryChangeKind::Finalized, session_id);
  return std::move(answer->outcome_json);
}

std::string FinalizeCommands::read_status(std::string_view session_id) {
  // The hook may be left unset; that case and a hook without a status both give the JSON text
  // null, so the caller gets parsable text either way.
  auto status = m_hooks.read_status ? m_hooks.read_status(session_folder(session_id)) : std::nullopt;
  return status ? std::move(*status) : std::string("null");
}

void FinalizeCommands::mark_complete(std::string_view session_id) {
  m_hooks.mark_complete(session_id);
  // The command always succeeds and always tells the library.
  library_changed(library::LibraryChangeKind::Finalized, session_id);
}

std::expected<std::uint32_t, AppError> FinalizeCommands::repair(std::string_view session_id) {
  // The lambda holds a reference to this copy, so it has to live until on_own_thread returns.
  const std::string id(session_id);
  return on_own_thread<std::uint32_t>([this, &id] { return m_hooks.repair(id); }, AppError::provider);
}

}  // namespace tavik::recording_control
