#include "tavik/recording_control/finalize_commands.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "own_thread.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/foundation/profile.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::recording_control {

namespace {

// How long a stamp waits for the session's live speaker naming.
constexpr std::chrono::seconds LIVE_NAMES_DEADLINE{60};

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
  if (answer->completed) library_changed(library::LibraryChangeKind::Finalized, session_id);
  return std::move(answer->outcome_json);
}

std::string FinalizeCommands::read_status(std::string_view session_id) {
  auto status = m_hooks.read_status ? m_hooks.read_status(session_folder(session_id)) : std::nullopt;
  return status ? std::move(*status) : std::string("null");
}

void FinalizeCommands::mark_complete(std::string_view session_id) {
  const std::filesystem::path folder = session_folder(session_id);
  const auto stamp = [&] {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / "manifest.json", ec)) return;
    if (m_hooks.await_live_names && base::is_valid_utf8(session_id)) {
      m_hooks.await_live_names(session_id, LIVE_NAMES_DEADLINE);
    }
    auto session = session_store::read_manifest(folder);
    if (!session) {
      TAVIK_LOG_WARN(log_target::FINALIZE, "finalize stamp for {} failed: {}", base::utf8_lossy(folder.string()),
                     session.error().to_string());
      return;
    }
    if (auto stamped = session_store::finish_manifest(*session, session->manifest.interrupted); !stamped) {
      TAVIK_LOG_WARN(log_target::FINALIZE, "finalize stamp for {} failed: {}", base::utf8_lossy(folder.string()),
                     stamped.error().to_string());
    }
  };
  stamp();
  // The command always succeeds and always tells the library.
  library_changed(library::LibraryChangeKind::Finalized, session_id);
}

std::expected<std::uint32_t, AppError> FinalizeCommands::repair(std::string_view session_id) {
  const std::string id(session_id);
  return on_own_thread<std::uint32_t>([this, &id] { return m_hooks.repair(id); }, AppError::provider);
}

}  // namespace tavik::recording_control
