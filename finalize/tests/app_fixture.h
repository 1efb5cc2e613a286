#pragma once
// A FinalizeApp over a test profile: its events recorded, its session
// folders listed in directory order (folders holding a manifest.json); and
// a wait for what its background threads do.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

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

// Polls `done` every 20 ms until it holds or `limit` has passed; whether it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tavik::finalize::test
