#pragma once
// A test fixture for the library's page commands: a sealed temporary
// profile, the commands registered on a dispatcher that runs async calls
// at once, and a record of the events they send. With a passphrase a vault
// is created at the test sealing cost before the commands run.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_page.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/library_rows.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/shell/library_handlers.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"

namespace tavik::shell::testing {

class LibraryCommandTest : public ::testing::Test {
 protected:
  explicit LibraryCommandTest(std::optional<std::string_view> vault_passphrase = std::nullopt)
      : m_dispatcher([](std::function<void()> task) { task(); }) {
    library::notify_library_changed();
    m_host->state = foundation::new_app_state(m_profile.path());
    m_host->emit = [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::string(event) + " " + payload);
      return {};
    };
    if (vault_passphrase) {
      m_host->vault = std::make_shared<vault::VaultState>();
      EXPECT_TRUE(vault::create_vault(m_profile.path(), *vault_passphrase, *m_host->vault));
    }
    register_library_commands(m_dispatcher, m_host);
  }
  ~LibraryCommandTest() override { library::notify_library_changed(); }

  // The page's answer to one call with these JSON arguments.
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto page = std::make_shared<FakePage>();
    m_dispatcher.handle(Call{std::string(name), json::parse(args).value(), "main", page});
    const auto answers = page->answers();
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? std::string() : answers.front();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  // Cheap key derivation for the vault; first, so it holds while the vault is made.
  vault::ScopedSealKdfParamsForTests m_params{vault::KdfParams{8192, 1, 1}};
  sealfile::testing::SealedProfile m_profile;
  std::shared_ptr<LibraryCommandHost> m_host = std::make_shared<LibraryCommandHost>();
  Dispatcher m_dispatcher;
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

}  // namespace tavik::shell::testing
