#include "tavik/finalize/finalize_app.h"

#include <thread>

#include "tavik/finalize/finalize_progress.h"

namespace tavik::finalize {

std::vector<std::filesystem::path> FinalizeApp::session_folders() const {
  if (!list_session_folders) return {};
  auto folders = list_session_folders(context.sessions_dir());
  return folders ? std::move(*folders) : std::vector<std::filesystem::path>{};
}

void FinalizeApp::library_changed(std::string_view kind, std::string_view session_id) const {
  if (events) emit_library_changed(*events, kind, session_id);
}

void FinalizeApp::spawn(std::function<void()> work) const {
  if (spawn_blocking) {
    spawn_blocking(std::move(work));
    return;
  }
  std::thread(std::move(work)).detach();
}

}  // namespace tavik::finalize
