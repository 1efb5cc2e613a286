// A start whose vault does not open at the set-up (a passphrase the user
// must type, a machine-mode vault moved to another computer, a content key
// that cannot be read): the page's calls sent meanwhile are all answered
// once the set-up has run, with the vault as it is (the page shows its
// unlock screen, or the library's locked state), and none waits for more.

#include <gtest/gtest.h>

#include "returning_user_start.h"

namespace tavik::shell {
namespace {

using namespace ::tavik::shell::testing;
using namespace std::chrono_literals;

struct Spoiled {
  const char* name;
  // What the start finds changed since the first run.
  void (*spoil)(const std::filesystem::path& profile, const std::filesystem::path& machine_id,
                const vault::MachineKeySource& machine);
  const char* vault_status;
  const char* content_key;
};

void to_passphrase(const std::filesystem::path& profile, const std::filesystem::path&,
                   const vault::MachineKeySource& machine) {
  const auto state = foundation::new_app_state(profile);
  vault::VaultState open;
  ASSERT_TRUE(vault::auto_unlock_machine_vault(*state, open, machine).value_or(false));
  ASSERT_TRUE(vault::switch_vault_mode(*state, open, std::nullopt, std::string("a passphrase of the user's"), machine));
}

void to_another_machine(const std::filesystem::path&, const std::filesystem::path& machine_id,
                        const vault::MachineKeySource&) {
  std::ofstream(machine_id, std::ios::trunc) << "fedcba9876543210fedcba9876543210\n";
}

void unreadable_content_key(const std::filesystem::path& profile, const std::filesystem::path&,
                            const vault::MachineKeySource&) {
  int spoiled = 0;
  for (const auto& entry : std::filesystem::directory_iterator(profile)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("content.") && name.ends_with(".vault.json") && !name.ends_with(".words.vault.json")) {
      std::ofstream(entry.path(), std::ios::trunc) << "{\"sealed\":";
      ++spoiled;
    }
  }
  ASSERT_EQ(spoiled, 1);
}

class StartWithAVaultThatDoesNotOpen : public ReturningUserStart, public ::testing::WithParamInterface<Spoiled> {};

TEST_P(StartWithAVaultThatDoesNotOpen, AnswersThePagesEarlyCallsWithTheVaultAsItIs) {
  const Spoiled& spoiled = GetParam();
  spoiled.spoil(m_profile.path(), m_home / "machine" / "machine-id", m_machine);
  sealfile::reset_key_store_for_tests();
  open_profile_storage(m_profile.path());
  auto held = std::make_shared<HeldStep>();
  held->arm();
  run_beside(
      [&spoiled, held](Application& app) {
        wait_for_the_loop(app);
        EXPECT_TRUE(held->wait_entered(30s));
        const std::vector<std::string> names = {"eula_status", "bootstrap_status", "vault_status",
                                                "encryption_status", "list_sessions"};
        std::vector<std::shared_ptr<testing::FakePage>> pages;
        for (const std::string& name : names) {
          pages.push_back(std::make_shared<testing::FakePage>());
          app.take_page_call(Call{name, json::Value(json::Object{}), "main", pages.back()});
        }
        held->open();
        (void)wait_for_answers(pages);
        app.request_exit();
        std::map<std::string, json::Value> answers;
        for (std::size_t i = 0; i < names.size(); ++i) {
          ASSERT_EQ(pages[i]->answers().size(), 1u) << names[i] << " was not answered";
          auto parsed = json::parse(pages[i]->answers().front());
          ASSERT_TRUE(parsed.has_value());
          answers[names[i]] = *parsed;
        }
        EXPECT_EQ(json::write(answers["eula_status"]).value_or("?"), R"({"ok":true})");
        EXPECT_EQ(json::write(answers["vault_status"]).value_or("?"), spoiled.vault_status);
        const json::Value* key = answers["encryption_status"].find("ok");
        key = key != nullptr ? key->find("content_key") : nullptr;
        ASSERT_TRUE(key != nullptr && key->is_string()) << json::write(answers["encryption_status"]).value_or("?");
        EXPECT_EQ(key->as_string(), spoiled.content_key);
        // Without a content key no meeting opens: the library says the
        // vault is locked, as it does before an unlock.
        const json::Value* err = answers["list_sessions"].find("err");
        const json::Value* kind = err != nullptr ? err->find("kind") : nullptr;
        EXPECT_TRUE(kind != nullptr && kind->is_string() && kind->as_string() == "VaultLocked")
            << json::write(answers["list_sessions"]).value_or("?");
      },
      [held] { held->pass(); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartWithAVaultThatDoesNotOpen,
    ::testing::Values(
        Spoiled{"passphrase", to_passphrase, R"({"ok":{"unlocked":false,"vault_exists":true}})", "ok"},
        Spoiled{"another_machine", to_another_machine, R"({"ok":{"unlocked":false,"vault_exists":true}})", "ok"},
        Spoiled{"unreadable_content_key", unreadable_content_key, R"({"ok":{"unlocked":true,"vault_exists":true}})",
                "unopenable"}),
    [](const ::testing::TestParamInfo<Spoiled>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::shell
