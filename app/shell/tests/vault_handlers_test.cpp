// The vault's sixteen commands through the dispatcher: JSON arguments in,
// the page's {"ok":..} or {"err":..} answer out, with the events they send.

#include "tavik/shell/vault_handlers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "fake_page.h"
#include "shell_test_values.h"
#include "tavik/json/reader.h"
#include "tavik/json/writer.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/shell/app.h"
#include "tavik/shell/command_table.h"
#include "tavik/shell/events.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_commands.h"

namespace tavik::shell {
namespace {

// Serves both as the wrong passphrase and as the new one, so it must differ from
// testing::STRONG_PASSPHRASE. The tests also splice it unescaped into JSON text, so it must hold
// no quote or backslash.
constexpr std::string_view STRONG_2 = "marble orchid tundra vessel 42 ember compass";

// Bad JSON records a non-fatal failure and yields a default value, so the calling test runs on and
// can fail again further down.
json::Value parse_json(std::string_view text) {
  json::Reader reader(text);
  auto value = reader.read_value();
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// The page's rejection of a Config error with this message.
std::string config_error(std::string_view message) {
  // The serialized error is already a JSON object and goes in unquoted. For "wrong current
  // passphrase" the result has kind Config, code TAVIK-E014, a message with "config: " in front
  // and a friendly text without it.
  return "{\"err\":" + foundation::serialize_app_error(foundation::AppError::config(std::string(message))) + "}";
}

// Runs the commands on one thread: both the dispatcher's task runner and the host's spawn_blocking
// call the task on the spot, so an answer is there as soon as handle returns. Events go from
// host.emit through m_events to the listeners, which write them into m_seen beside the answer
// marks. That shared list is what lets a test compare their order.
class VaultCommandsThroughTheDispatcher : public ::testing::Test {
 protected:
  VaultCommandsThroughTheDispatcher()
      : m_params(vault::KdfParams{8192, 1, 1}), m_dispatcher([](std::function<void()> task) { task(); }) {
    // These two stores belong to no fixture object, so keys opened by an earlier test would still
    // be there. They are cleared here, before the services exist, and again in the destructor.
    sealfile::reset_key_store_for_tests();
    vault::reset_tried_content_keys_for_tests();
    // A fixed machine id in a temp folder, named below as the host's id file, so machine mode does
    // not depend on the computer running the test. The temporary stream closes at the end of the
    // statement, so the file is complete before it is used.
    std::ofstream(m_machine / "machine-id") << "5c1f0e2a9b7d4c3e8f6a1b2c3d4e5f60\n";
    vault::VaultHost host;
    host.app = foundation::new_app_state(m_profile.path());
    host.vault = std::make_shared<vault::VaultState>();
    // Reports success whatever the listeners do, so the services do not meet a failed emit in
    // these tests.
    host.emit = [this](std::string_view event, const json::Value& payload) -> std::expected<void, std::string> {
      m_events.emit(event, payload);
      return {};
    };
    host.spawn_blocking = [](std::function<void()> task) { task(); };
    host.machine.id_files = {m_machine / "machine-id"};
    // The host is moved into the services. Tests that need its vault state afterwards reach it
    // through services().host().
    m_commands = std::make_shared<vault::VaultCommands>(std::make_shared<vault::VaultServices>(std::move(host)));
    // The handlers get a lookup that returns a raw pointer, and m_commands keeps the object alive.
    // The lookup may also return null, which AreServedAndRejectWithText covers.
    register_vault_commands(m_dispatcher, [this] { return m_commands.get(); });
    // An event outside this list does not reach m_seen. The lambda copies the pointer to a string
    // literal, which stays valid after the loop ends.
    for (const char* event : {"encryption:words_ready", "encryption:keys_changed", "encryption:progress"}) {
      m_events.listen(event, [this, event](const json::Value& payload) {
        json::Writer writer(json::Style::Compact);
        writer.value(payload);
        m_seen.push_back(std::string(event) + " " + writer.take_text());
      });
    }
  }
  ~VaultCommandsThroughTheDispatcher() override {
    sealfile::reset_key_store_for_tests();
    vault::reset_tried_content_keys_for_tests();
  }

  // Calls the command with the JSON arguments; answers the page's outcome.
  std::string call(std::string_view name, std::string_view args = "{}") {
    // A new page for each call, so answers() cannot hold an answer to an earlier command.
    auto page = std::make_shared<testing::FakePage>();
    m_dispatcher.handle(Call{std::string(name), parse_json(args), "main", page});
    const auto answers = page->answers();
    // One call must give exactly one answer; none or two fails here with the command's name. With
    // no answer the result is an empty string, so the caller's own comparison fails too.
    EXPECT_EQ(answers.size(), 1u) << name;
    // The mark holds the command's name and not its answer, for example "answer lock_vault". It is
    // added after handle returns, behind the events sent while the command ran.
    if (!answers.empty()) m_seen.push_back(std::string("answer ") + std::string(name));
    return answers.empty() ? std::string() : answers.front();
  }

  // Builds the arguments with the writer instead of joining strings, so the passphrase is written
  // as a proper JSON string.
  std::string unlock_args(std::string_view passphrase) {
    json::Writer writer(json::Style::Compact);
    writer.begin_object();
    writer.key("passphrase");
    writer.string(passphrase);
    writer.end_object();
    return writer.take_text();
  }

  // A passphrase-mode vault made directly, then locked.
  void make_passphrase_vault() {
    // Starting the services while the new vault is open and then stopping them leaves a locked
    // vault with a content key in the profile. StartingANewContentKeyAnnouncesItBeforeTheAnswer
    // relies on that leftover key.
    auto& services = m_commands->services();
    // A failed ASSERT leaves this helper but not the test that called it, so the test's later
    // checks will fail as well.
    ASSERT_TRUE(vault::create_vault(m_profile.path(), testing::STRONG_PASSPHRASE, *services.host().vault));
    services.start_vault_services();
    services.stop_vault_services();
    // Setup may send events of its own; clearing them lets m_seen start with the first command of
    // the test.
    m_seen.clear();
  }

  ::tavik::testing::TempDir m_profile;
  ::tavik::testing::TempDir m_machine;
  ::tavik::testing::CapturedLog m_log;
  // Sets the sealing cost for the fixture's whole life. It is declared before m_commands, so it is
  // still in force while the commands are destroyed.
  vault::ScopedSealKdfParamsForTests m_params;
  // Declared before the dispatcher and the commands, so it outlives both; host.emit reaches it
  // through this.
  EventHub m_events;
  Dispatcher m_dispatcher;
  std::shared_ptr<vault::VaultCommands> m_commands;
  std::vector<std::string> m_seen;
};

TEST_F(VaultCommandsThroughTheDispatcher, AllSixteenAreServed) {
  // Counting in the loop keeps the expected total tied to the list of names. If a seventeenth
  // handler were registered, each name would still be found but the count below would be 17
  // against 16. A new command therefore has to be added to the list.
  std::size_t vault_commands = 0;
  for (const char* name : {"vault_status", "vault_kind", "vault_trust", "recovery_words_acknowledge", "list_providers",
                           "unlock_vault", "lock_vault", "reset_vault", "init_vault_machine_mode", "switch_vault_mode",
                           "change_vault_passphrase", "recovery_words_show", "recovery_words_restore",
                           "content_key_start_new", "encryption_status", "set_provider"}) {
    EXPECT_TRUE(m_dispatcher.has_handler(name)) << name;
    ++vault_commands;
  }
  EXPECT_EQ(m_dispatcher.handler_count(), vault_commands);
}

// The profile has no vault file. Queries still answer, with "passphrase" as the kind when nothing
// is stored, and locking or acknowledging with nothing to act on succeeds with null.
TEST_F(VaultCommandsThroughTheDispatcher, AFreshProfile) {
  EXPECT_EQ(call("vault_status"), R"({"ok":{"vault_exists":false,"unlocked":false}})");
  EXPECT_EQ(call("vault_kind"), R"({"ok":"passphrase"})");
  // Having no vault is reported as a locked vault here. The object is written out in full to pin
  // the code and both texts that the page receives.
  EXPECT_EQ(
      call("list_providers"),
      R"({"err":{"kind":"VaultLocked","code":"TAVIK-E017","message":"vault is locked","friendly":"The vault is locked. Unlock it to continue."}})");
  EXPECT_EQ(call("lock_vault"), R"({"ok":null})");
  EXPECT_EQ(call("recovery_words_acknowledge"), R"({"ok":null})");
  EXPECT_EQ(call("encryption_status"),
            R"({"ok":{"content_key":"missing","words_pending":false,"migration":{"done":0,"total":0}}})");
  EXPECT_EQ(call("unlock_vault", unlock_args(testing::STRONG_PASSPHRASE)),
            config_error("vault does not exist; create one in Welcome"));
}

// Argument errors reach the page as a plain string under "err", while errors from a command's body
// are objects with kind, code, message and friendly text. That difference shows which stage
// refused the call.
TEST_F(VaultCommandsThroughTheDispatcher, ArgumentsAreCheckedBeforeTheBodyRuns) {
  make_passphrase_vault();
  EXPECT_EQ(
      call("unlock_vault"),
      R"({"err":"invalid args `passphrase` for command `unlock_vault`: command unlock_vault missing required key passphrase"})");
  // For a wrong type just the prefix is compared, which leaves the wording of the decoding error
  // free to change.
  EXPECT_TRUE(call("unlock_vault", R"({"passphrase":7})")
                  .starts_with(R"({"err":"invalid args `passphrase` for command `unlock_vault`: )"));
  // The bad value sits inside the config object, yet the message names the outer argument. The
  // vault is locked at this point, so the answer also shows that decoding comes before any look at
  // the vault.
  EXPECT_TRUE(call("set_provider", R"({"provider":"groq","config":{"context_tokens":"many"}})")
                  .starts_with(R"({"err":"invalid args `config` for command `set_provider`: )"));
  EXPECT_EQ(call("vault_status"), R"({"ok":{"vault_exists":true,"unlocked":false}})");
}

// The steps build on one another: creating the vault leaves it open, and the commands up to
// lock_vault work on that open vault.
TEST_F(VaultCommandsThroughTheDispatcher, MachineModeFromWelcomeToLock) {
  EXPECT_EQ(call("init_vault_machine_mode"), R"({"ok":null})");
  // At least the words event and the answer mark must be there. This is an ASSERT because
  // m_seen[0] is read next.
  ASSERT_GE(m_seen.size(), 2u);
  EXPECT_TRUE(m_seen[0].starts_with("encryption:words_ready [\"")) << m_seen[0];
  EXPECT_EQ(call("init_vault_machine_mode"), config_error("vault already exists"));
  EXPECT_EQ(call("vault_status"), R"({"ok":{"vault_exists":true,"unlocked":true}})");
  // Without the kind file the open vault still answers "machine", so the answer while unlocked
  // does not depend on that file. The check after lock_vault relies on the file staying away.
  std::filesystem::remove(m_profile / "keys.vault.kind");
  EXPECT_EQ(call("vault_kind"), R"({"ok":"machine"})");
  EXPECT_EQ(call("encryption_status"),
            R"({"ok":{"content_key":"ok","words_pending":true,"migration":{"done":0,"total":0}}})");

  const std::string words = call("recovery_words_show", R"({"passphrase":""})");
  const json::Value shown = parse_json(words);
  ASSERT_TRUE(shown.find("ok") && shown.find("ok")->is_array()) << words;
  EXPECT_EQ(shown.find("ok")->as_array().size(), 5u);
  // Cuts the array out of the answer: 6 skips {"ok": and the length leaves off those 6 characters
  // and the closing brace. For {"ok":["a"]}, 12 characters long, it takes 5 from position 6, which
  // gives ["a"]. The words shown on request must be the ones announced at creation.
  EXPECT_EQ("encryption:words_ready " + words.substr(6, words.size() - 7), m_seen[0]);

  EXPECT_EQ(call("recovery_words_acknowledge"), R"({"ok":null})");
  EXPECT_EQ(call("set_provider", R"({"provider":"groq","config":{"api_key":"gsk_1","context_tokens":8192}})"),
            R"({"ok":null})");
  // The stored key comes back as has_key and its text does not appear. The second provider was not
  // set in this test but is listed all the same, with has_key false and null fields.
  EXPECT_EQ(
      call("list_providers"),
      R"({"ok":[{"name":"groq","has_key":true,"model":null,"base_url":null,"context_tokens":8192},{"name":"tavik_gateway","has_key":false,"model":null,"base_url":null,"context_tokens":null}]})");
  EXPECT_EQ(call("content_key_start_new"), config_error("a content key is already open"));
  EXPECT_EQ(call("recovery_words_restore", R"({"words":"abandon ability able about"})"),
            config_error("The recovery key you entered is incorrect."));

  EXPECT_EQ(call("lock_vault"), R"({"ok":null})");
  EXPECT_EQ(call("vault_status"), R"({"ok":{"vault_exists":true,"unlocked":false}})");
  // Locked and with its kind file removed, the vault falls back to "passphrase", the same answer a
  // fresh profile gives.
  EXPECT_EQ(call("vault_kind"), R"({"ok":"passphrase"})");
}

// One vault goes through a chain of states: locked, opened, given a new passphrase, switched to
// machine mode, switched back and reset. Each step needs the passphrase the step before it left,
// so they cannot be reordered.
TEST_F(VaultCommandsThroughTheDispatcher, PassphraseModeChangesAndTrust) {
  make_passphrase_vault();
  // The expected text uses the same fallback name as the answer, so the test also passes on a
  // computer whose name cannot be read. In passphrase mode trusted_on is null; after the switch to
  // machine mode below it names this computer.
  EXPECT_EQ(call("vault_trust"), R"({"ok":{"kind":"passphrase","trusted_on":null,"this_machine":")" +
                                     vault::computer_name().value_or("unknown-machine") + R"("}})");
  EXPECT_EQ(call("unlock_vault", unlock_args(STRONG_2)),
            config_error("vault: authentication failed \u2014 wrong passphrase "
                         "or corrupted vault"));
  EXPECT_EQ(call("unlock_vault", unlock_args(testing::STRONG_PASSPHRASE)), R"({"ok":null})");

  // A null newPassphrase asks for machine mode. Leaving out currentPassphrase is answered like a
  // wrong one, and the vault stays in passphrase mode.
  EXPECT_EQ(
      call("switch_vault_mode", R"({"newPassphrase":null})"),
      R"({"err":{"kind":"Config","code":"TAVIK-E014","message":"config: wrong current passphrase","friendly":"wrong current passphrase"}})");
  EXPECT_EQ(
      call("change_vault_passphrase", R"({"oldPassphrase":"nope","newPassphrase":")" + std::string(STRONG_2) + "\"}"),
      config_error("wrong current passphrase"));
  EXPECT_EQ(call("change_vault_passphrase", R"({"oldPassphrase":")" + std::string(testing::STRONG_PASSPHRASE) +
                                                R"(","newPassphrase":")" + std::string(STRONG_2) + "\"}"),
            R"({"ok":null})");
  // The old passphrase must stop working and the new one must work. Checking both shows that the
  // change took effect and was not just answered with null.
  EXPECT_EQ(call("recovery_words_show", R"({"passphrase":")" + std::string(testing::STRONG_PASSPHRASE) + "\"}"),
            config_error("wrong passphrase"));
  EXPECT_TRUE(
      call("recovery_words_show", R"({"passphrase":")" + std::string(STRONG_2) + "\"}").starts_with("{\"ok\":[\""));

  EXPECT_EQ(call("switch_vault_mode", R"({"newPassphrase":null,"currentPassphrase":")" + std::string(STRONG_2) + "\"}"),
            R"({"ok":"machine"})");
  EXPECT_EQ(call("vault_kind"), R"({"ok":"machine"})");
  EXPECT_EQ(call("vault_trust"), R"({"ok":{"kind":"machine","trusted_on":")" +
                                     vault::computer_name().value_or("unknown-machine") + R"(","this_machine":")" +
                                     vault::computer_name().value_or("unknown-machine") + R"("}})");
  // Coming from machine mode there is no current passphrase to give, so the new one alone is
  // enough.
  EXPECT_EQ(call("switch_vault_mode", R"({"newPassphrase":")" + std::string(testing::STRONG_PASSPHRASE) + "\"}"),
            R"({"ok":"passphrase"})");

  EXPECT_EQ(call("reset_vault"), R"({"ok":null})");
  EXPECT_EQ(call("vault_status"), R"({"ok":{"vault_exists":false,"unlocked":false}})");
  // Runs last so that it covers the records of the commands above, the refused ones included.
  // Neither passphrase may appear in a log message.
  for (const auto& record : m_log.records()) {
    EXPECT_EQ(record.message.find(testing::STRONG_PASSPHRASE), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find(STRONG_2), std::string::npos) << record.message;
  }
}

// Each case writes the whole vault file anew from the same sealed text, so damage from one case
// does not carry over to the next.
TEST_F(VaultCommandsThroughTheDispatcher, UnlockSaysWhatFailed) {
  make_passphrase_vault();
  const std::filesystem::path file = m_profile / "keys.vault.json";
  std::string sealed;
  {
    // The inner scope closes the reader before the file is overwritten and later removed.
    std::ifstream in(file, std::ios::binary);
    sealed.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Edits a copy and leaves the sealed text as it was. If the searched text is missing, for
  // example because the spacing after the colon changed, the EXPECT reports it; otherwise the case
  // would quietly test an undamaged vault.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = sealed;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::string content;
    std::string passphrase;
    std::string answer_part;
  };
  // The damaged files are tried with the right passphrase, so a refusal has to come from the file.
  // The salt is spoiled by putting "!" in front of it, a character base64 does not have.
  const std::vector<Case> cases = {
      {"wrong passphrase", sealed, std::string(STRONG_2), "wrong passphrase"},
      {"not JSON", "{\"schema_version\": 1,", std::string(testing::STRONG_PASSPHRASE), "\"kind\":\"Config\""},
      {"newer format", replaced("\"schema_version\": 1", "\"schema_version\": 9"),
       std::string(testing::STRONG_PASSPHRASE), "vault format unsupported: schema_version=9"},
      {"damaged salt", replaced("\"salt_b64\": \"", "\"salt_b64\": \"!"), std::string(testing::STRONG_PASSPHRASE),
       "base64 decode error"},
  };
  for (const Case& c : cases) {
    // The temporary stream is flushed and closed at the semicolon, before the command reads the
    // file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    const std::string answer = call("unlock_vault", unlock_args(c.passphrase));
    EXPECT_NE(answer.find(c.answer_part), std::string::npos) << c.name << ": " << answer;
    // Compares two booleans, so it checks both ways: the wrong passphrase must be named in its own
    // case and must not be blamed in the others. If the damaged salt were answered with "wrong
    // passphrase", this would compare true with false and fail.
    EXPECT_EQ(answer.find("wrong passphrase") != std::string::npos, c.name == "wrong passphrase")
        << c.name << ": " << answer;
  }
  // A folder with the vault file's name counts as no vault, and unlock and status must agree on
  // that.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(call("unlock_vault", unlock_args(testing::STRONG_PASSPHRASE)),
            config_error("vault does not exist; create one in Welcome"));
  EXPECT_EQ(call("vault_status"), R"({"ok":{"vault_exists":false,"unlocked":false}})");
}

TEST_F(VaultCommandsThroughTheDispatcher, StartingANewContentKeyAnnouncesItBeforeTheAnswer) {
  make_passphrase_vault();
  // The passphrase is lost: a new vault, and the old key does not open.
  auto& services = m_commands->services();
  // Reset and creation go through the vault functions and leave the old content key behind. It was
  // made under the vault that is now gone, so the status below is "unopenable" and not "missing".
  ASSERT_TRUE(vault::reset_vault(m_profile.path(), *services.host().vault));
  ASSERT_TRUE(vault::create_vault(m_profile.path(), STRONG_2, *services.host().vault));
  services.stop_vault_services();
  EXPECT_EQ(call("unlock_vault", unlock_args(STRONG_2)), R"({"ok":null})");
  EXPECT_EQ(call("encryption_status"),
            R"({"ok":{"content_key":"unopenable","words_pending":true,"migration":{"done":0,"total":0}}})");
  // Drops the events and the marks of the calls above, because the whole list is compared next.
  m_seen.clear();
  const std::string words = call("content_key_start_new");
  EXPECT_TRUE(words.starts_with("{\"ok\":[\"")) << words;
  // Comparing the full list also shows that no words_ready event is sent here: the new words
  // travel in the answer. The event's payload is null, hence the word after its name.
  EXPECT_EQ(m_seen, (std::vector<std::string>{"encryption:keys_changed null", "answer content_key_start_new"}));
  // The words stay pending because the new ones have not been acknowledged.
  EXPECT_EQ(call("encryption_status"),
            R"({"ok":{"content_key":"ok","words_pending":true,"migration":{"done":0,"total":0}}})");
}

TEST(VaultCommandsWithoutAVault, AreServedAndRejectWithText) {
  Dispatcher dispatcher([](std::function<void()> task) { task(); });
  // The commands are registered even when the lookup returns null. A call is then refused with a
  // plain string instead of an error object.
  register_vault_commands(dispatcher, [] { return nullptr; });
  auto page = std::make_shared<testing::FakePage>();
  dispatcher.handle(Call{"vault_status", json::Value(json::Object{}), "main", page});
  EXPECT_EQ(page->answers(), std::vector<std::string>{R"({"err":"the vault is not available"})"});
}

// Uses a real Application with its own task pool, unlike the fixture above. The profile folder is
// declared before the application, so it is removed after the application has been destroyed.
TEST(VaultCommandsInTheApplication, AnswerThroughItsDispatcherAndTaskPool) {
  ::tavik::testing::TempDir profile;
  auto host = std::make_shared<vault::VaultHost>();
  host->app = foundation::new_app_state(profile.path());
  host->vault = std::make_shared<vault::VaultState>();
  AppOptions options;
  options.vault = host;
  Application app{std::move(options)};

  auto direct = std::make_shared<testing::FakePage>();
  // vault_status answers before handle returns, so the page is read without waiting.
  app.commands().handle(Call{"vault_status", json::Value(json::Object{}), "main", direct});
  EXPECT_EQ(direct->answers(), std::vector<std::string>{R"({"ok":{"vault_exists":false,"unlocked":false}})"});

  // A task command answers from the application's task pool.
  auto task = std::make_shared<testing::FakePage>();
  app.commands().handle(Call{"lock_vault", json::Value(json::Object{}), "main", task});
  // Polls up to 6000 times at 10 ms, about 60 seconds, and stops at the first answer. On a timeout
  // the comparison below fails against an empty list.
  for (int i = 0; i < 6000 && task->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(task->answers(), std::vector<std::string>{R"({"ok":null})"});
}

}  // namespace
}  // namespace tavik::shell
