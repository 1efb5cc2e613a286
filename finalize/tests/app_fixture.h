#pragma once
// A FinalizeApp over a test profile: its events recorded, its session
// folders listed in directory order (folders holding a manifest.json).

#include <memory>

#include "recorded_events.h"
#include "session_fixture.h"
#include "tavik/finalize/finalize_app.h"

namespace tavik::finalize::test {

inline std::shared_ptr<FinalizeApp> profile_app(const TestProfile& profile,
                                                const std::shared_ptr<RecordedEvents>& events) {
  namespace fs = std::filesystem;
  auto app = std::make_shared<FinalizeApp>();
  app->context = profile.context();
  app->events = events;
  app->list_session_folders = [](const fs::path& sessions) -> std::expected<std::vector<fs::path>, std::string> {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(sessions)) {
      if (entry.is_directory() && fs::is_regular_file(entry.path() / "manifest.json")) folders.push_back(entry.path());
    }
    return folders;
  };
  return app;
}

}  // namespace tavik::finalize::test
