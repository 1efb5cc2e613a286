/*
 * Keeps the result of the latest orphan scan and wraps the app's optional callbacks with a
 * fallback for when they are not set. One mutex guards both ledger fields, so the scanned flag and
 * the passed-over ids change together.
 */
#include "tavik/finalize/finalize_app.h"

#include <thread>

#include "tavik/finalize/finalize_progress.h"

namespace tavik::finalize {

void OrphanScanLedger::record_scan(std::set<std::string, std::less<>> passed_over) {
  std::lock_guard lock(m_mutex);
  m_scanned = true;
  m_passed_over = std::move(passed_over);
}

bool OrphanScanLedger::has_scanned() const {
  std::lock_guard lock(m_mutex);
  return m_scanned;
}

bool OrphanScanLedger::leaves_for_later(std::string_view session_id) const {
  std::lock_guard lock(m_mutex);
  return m_passed_over.contains(session_id);
}

// A failed listing looks like an empty library to the caller.
std::vector<std::filesystem::path> FinalizeApp::session_folders() const {
  if (!list_session_folders) return {};
  auto folders = list_session_folders(context.sessions_dir());
  return folders ? std::move(*folders) : std::vector<std::filesystem::path>{};
}

void FinalizeApp::library_changed(std::string_view kind, std::string_view session_id) const {
  if (events) emit_library_changed(*events, kind, session_id);
}

// The fallback thread is detached, so whatever the work refers to must outlive it.
void FinalizeApp::spawn(std::function<void()> work) const {
  if (spawn_blocking) {
    spawn_blocking(std::move(work));
    return;
  }
  std::thread(std::move(work)).detach();
}

}  // namespace tavik::finalize
