#pragma once
// A test fixture for the application's page commands: a temporary profile,
// home, configuration and data folder (the environment points at them),
// the commands registered on a dispatcher that runs async calls at once,
// and a record of the events the commands send.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_page.h"
#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/shell/app_handlers.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::shell::testing {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A path as the JSON string the page receives.
inline std::string json_path(const std::filesystem::path& path) { return json::write(path.string()).value(); }

class AppCommandTest : public ::testing::Test {
 protected:
  AppCommandTest() : m_dispatcher([](std::function<void()> task) { task(); }) {
    m_env.set("HOME", m_home.path().string());
    m_env.set("XDG_CONFIG_HOME", (m_home / "config").string());
    m_env.set("XDG_DATA_HOME", (m_home / "data").string());
    m_env.unset("TAVIK_PROFILE_DIR");
    m_state = foundation::new_app_state(m_profile.path());
    m_host = std::make_shared<AppCommandHost>();
    m_host->state = m_state;
    m_host->list_sources = [] {
      return audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>(
          std::vector<audio_engine::CaptureSource>{});
    };
    m_host->emit = [this](std::string_view event, const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::string(event) + " " + json::write(payload).value_or("?"));
    };
  }

  // Registers the commands; tests adjust the host first.
  void SetUp() override { register_app_commands(m_dispatcher, m_host); }

  // The page's answer to one call with these JSON arguments.
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto page = std::make_shared<FakePage>();
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    m_dispatcher.handle(Call{std::string(name), parsed.value_or(json::Value()), "main", page});
    const auto answers = page->answers();
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? std::string() : answers.front();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  std::filesystem::path config_dir() const { return m_home / "config" / "tavik"; }

  tavik::testing::TempDir m_home;
  tavik::testing::TempDir m_profile;
  tavik::testing::ScopedEnv m_env;
  tavik::testing::CapturedLog m_log;
  std::shared_ptr<foundation::AppState> m_state;
  std::shared_ptr<AppCommandHost> m_host;
  Dispatcher m_dispatcher;
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

}  // namespace tavik::shell::testing
