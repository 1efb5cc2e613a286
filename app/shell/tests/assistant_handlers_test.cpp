// The AI assistants in the assembled application, with the tests' loopback
// provider as this machine's Ollama: the finalize pipeline's summary and
// chapter hooks (reached through repair_session), the summary commands
// with their jobs and events, the provider network commands over the
// vault, and the prompt commands.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "fake_page.h"
#include "provider_peer.h"
#include "shell_test_values.h"
#include "tavik/assistants/builtin_model.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/llm_worker_testing/generated_llm.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/shell/app.h"
#include "tavik/summarize/summary_reading.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/assistants/provider_resolution.h"
#include "tavik/providers_http/model_catalogue.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;
namespace lt = library::testing;

using testing::CHAT_PATH;

// The text a model would send back for a summary: the given tldr, one key topic and empty lists
// for the rest. Tests recognise a summary in later answers by its tldr.
std::string summary_reply(std::string_view tldr) {
  return json::write(json::Value(json::Object{{"tldr", tldr},
                                              {"action_items", json::Array{}},
                                              {"decisions", json::Array{}},
                                              {"open_questions", json::Array{}},
                                              {"key_topics", json::Array{"Launch"}}}))
      .value();
}

// The fixture assembles the application over a temporary profile with an unlocked vault and Ollama
// as the chosen provider. Tests queue replies on the peer, send commands through call() and read
// the events collected in m_heard.
class AssistantsInTheApp : public ::testing::Test {
 protected:
  // `prepare` runs on the state before the application is assembled.
  explicit AssistantsInTheApp(const std::function<void(foundation::AppState&)>& prepare = {}) {
    AppOptions options;
    options.state = foundation::new_app_state(m_profile.path());
    // The hook has to run here, while the state exists but the application does not, so that
    // whatever it changes is in place when the application is assembled.
    if (prepare) prepare(*options.state);
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    // The keys are put straight into the vault state, so no unlock command is needed. Ollama's
    // base URL is the peer's origin, which is how its requests end up at the loopback server.
    vault::DecryptedKeys keys;
    vault::ProviderConfig ollama;
    ollama.base_url = m_peer.origin();
    keys.providers.configs[foundation::ProviderKind::Ollama] = ollama;
    options.vault->vault->set_keys(std::move(keys));
    m_state = options.state;
    m_vault = options.vault->vault;
    EXPECT_TRUE(foundation::set_ai_provider_choice(*m_state, foundation::ProviderKind::Ollama));
    m_app = std::make_unique<Application>(std::move(options));
    // Each event becomes one line of its name, a space and its payload as JSON, for example
    // "ai-jobs:changed []", so tests can compare or search plain strings.
    for (const std::string name : {"ai-jobs:changed", "library:changed", "builtin-model:changed"}) {
      m_app->events().listen(name, [this, name](const json::Value& payload) {
        std::lock_guard lock(m_mutex);
        m_heard.push_back(name + " " + json::write(payload).value());
      });
    }
  }

  // Sends one command with a page of its own and polls up to 60 seconds for the answer. No answer,
  // or more than one, gives a fixed text that matches no expected JSON, so the caller's check
  // fails. The arguments must be valid JSON, since the parse result is unwrapped unchecked.
  std::string call(std::string name, std::string_view args) {
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{std::move(name), json::parse(args).value(), "main", page});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (page->answers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto answers = page->answers();
    return answers.size() == 1 ? answers.front() : std::string("(no single answer)");
  }

  // Writes a finished meeting "s1" with two spoken lines, finalized 600 seconds after it was
  // created. It has no summary or chapters yet, which is what gives a repair something to do.
  void write_session(lt::Storage storage) {
    lt::FixtureSession session;
    session.session_id = "s1";
    session.storage = storage;
    session.created_at_unix_seconds = 1'700'000'000;
    session.finalized_at_unix_seconds = 1'700'000'600;
    session.speech = {"We ship on Friday.", "Marketing is ready."};
    session.transcript_json = false;
    lt::write_fixture_session(m_profile.sessions(), session);
  }
  std::filesystem::path folder() const { return m_profile.sessions() / "s1"; }
  // A chapter has to start at a time the transcript really has, so the first [hh:mm:ss] stamp is
  // read from transcript.md and used as start_hms. The session must therefore be written before
  // this is called; the read works for plain and sealed storage alike.
  std::string chapters_reply() const {
    const std::string text = sealfile::read_session_file_text(folder() / "transcript.md").value();
    std::smatch match;
    EXPECT_TRUE(std::regex_search(text, match, std::regex(R"(\[(\d\d:\d\d:\d\d)\])")));
    return R"({"chapters":[{"title":"Ship date","start_hms":")" + match[1].str() + R"(","summary":null}]})";
  }
  // The two optional values behave differently: a missing key leaves the stored key as it was,
  // while a missing base URL clears the stored one. The vault must hold keys, because the slot is
  // used without a check.
  void store(foundation::ProviderKind kind, std::optional<std::string> key, std::optional<std::string> base_url) {
    auto keys = m_vault->lock_keys();
    auto& config = keys.slot->providers.configs[kind];
    if (key) config.api_key = vault::SecretText(*key);
    config.base_url = std::move(base_url);
  }
  // Returns a copy made under the lock, so a test can go through the lines while listeners add
  // more.
  std::vector<std::string> heard() {
    std::lock_guard lock(m_mutex);
    return m_heard;
  }

  // Members are destroyed in reverse order of declaration, so the application goes before the
  // state, the peer and the profile directory it works with.
  sealfile::testing::SealedProfile m_profile;
  ProviderPeer m_peer;
  std::shared_ptr<foundation::AppState> m_state;
  std::shared_ptr<vault::VaultState> m_vault;
  std::unique_ptr<Application> m_app;
  // Guards m_heard, which the event listeners write and the test thread reads and clears.
  std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

TEST_F(AssistantsInTheApp, TheRepairWritesSummaryAndChaptersOnceAndARegenerationAsksAgain) {
  for (const lt::Storage storage : {lt::Storage::Plain, lt::Storage::Sealed}) {
    // Both storage kinds share one fixture, so the folder is emptied first; files left from the
    // plain round would leave the sealed round nothing to repair.
    std::filesystem::remove_all(folder());
    write_session(storage);
    // The peer's count runs on across both rounds, so requests are counted from here and not from
    // zero.
    const std::size_t before = m_peer.request_count();
    // Replies leave the queue in order, and the repair asks for the summary before the chapters.
    // The answer of 2 is the number of files kinds rebuilt, not the number of files: the summary
    // alone leaves a JSON and a Markdown file.
    m_peer.queue(CHAT_PATH, PeerReply::chat_completion(summary_reply("We ship Friday.")));
    m_peer.queue(CHAT_PATH, PeerReply::chat_completion(chapters_reply()));
    EXPECT_EQ(call("repair_session", R"({"sessionId":"s1"})"), R"({"ok":2})");
    EXPECT_EQ(m_peer.request_count(), before + 2);
    for (const char* name : {"summary.json", "summary.md", "chapters.json"}) {
      EXPECT_TRUE(sealfile::read_session_file_text(folder() / name)) << name;
    }
    const std::string loaded = call("summary_load", R"({"sessionId":"s1"})");
    EXPECT_NE(loaded.find(R"("tldr":"We ship Friday.")"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find(R"("title":"Ship date")"), std::string::npos) << "chapters reached the summary";
    EXPECT_NE(call("load_session_chapters", R"({"sessionId":"s1"})").find(R"("model":"llama3.1")"), std::string::npos);

    // Nothing is missing: a second pass asks nothing.
    EXPECT_EQ(call("repair_session", R"({"sessionId":"s1"})"), R"({"ok":0})");
    EXPECT_EQ(m_peer.request_count(), before + 2);

    {
      // The repair has announced events of its own. They are dropped here so that the three
      // checked below come from the regeneration alone.
      std::lock_guard lock(m_mutex);
      m_heard.clear();
    }
    m_peer.queue(CHAT_PATH, PeerReply::chat_completion(summary_reply("Friday it is.")));
    // Unlike a repair, a regeneration asks the provider although a summary already exists, and the
    // new text replaces the old.
    const std::string regenerated = call("summary_regenerate", R"({"sessionId":"s1","promptId":null})");
    EXPECT_NE(regenerated.find(R"("tldr":"Friday it is.")"), std::string::npos) << regenerated;
    EXPECT_EQ(m_peer.request_count(), before + 3);
    const auto events = heard();
    // The order matters to a page: the job appears in the list, the library hears of the changed
    // session, and then the job list is empty again.
    ASSERT_EQ(events.size(), 3u);
    // The listeners get the payload parsed, so its keys come in byte order.
    EXPECT_TRUE(events[0].starts_with(R"(ai-jobs:changed [{"kind":"summary","session_id":"s1","started_at_unix_seconds":)"))
        << events[0];
    EXPECT_EQ(events[1], R"(library:changed {"kind":"updated","session_id":"s1"})");
    EXPECT_EQ(events[2], "ai-jobs:changed []");
    EXPECT_EQ(call("ai_jobs_list", "{}"), R"({"ok":[]})");
  }
}

// A repair rebuilds every missing kind it may: a kind that fails is one
// WARN naming it, and the kinds after it still run; with the vault locked
// it does not touch the AI-made files at all, though a provider is chosen.
struct RepairCase {
  // Becomes the last part of the test's name, so it may hold only characters that GoogleTest
  // accepts there and must be unique among the cases.
  const char* name;
  std::vector<int> replies;  // per AI request in order: 200 answers, else that status
  bool lock_vault;
  // The command's whole answer; the number in it counts the kinds that were rebuilt, so a failed
  // kind does not turn the answer into an error.
  std::string answer;
  std::vector<std::string> warned;  // the kinds of the "repair_session s1 {kind}: …" lines, in order
  bool chapters_written;
};

class RepairPasses : public AssistantsInTheApp, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairPasses, AFailedKindIsOneWarningAndTheNextStillRunsAndALockedVaultAsksNoAi) {
  const RepairCase& c = GetParam();
  write_session(lt::Storage::Plain);
  // A 200 always carries a chapters reply. That fits because the summary is asked for first and no
  // case lets it succeed; a case with 200 in first place would need summary_reply there.
  for (const int status : c.replies) {
    m_peer.queue(CHAT_PATH, status == 200 ? PeerReply::chat_completion(chapters_reply())
                                          : PeerReply::text(status, R"({"error":{"message":"no such model"}})"));
  }
  // Clearing the keys locks the vault but leaves the provider choice in the application state,
  // which is the combination this case is about.
  if (c.lock_vault) m_vault->clear_keys();
  const std::size_t before = m_peer.request_count();
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  EXPECT_EQ(call("repair_session", R"({"sessionId":"s1"})"), c.answer);

  std::vector<std::string> warned;
  for (const auto& record : log.records()) {
    // Other warnings may be logged meanwhile, so only lines for this session count. The prefix
    // "repair_session s1 " is 18 characters long; cutting it off and stopping at the first colon
    // turns "repair_session s1 Summary: ..." into "Summary".
    if (!record.message.starts_with("repair_session s1 ")) continue;
    EXPECT_EQ(record.target, "tavik_app");
    const std::string rest = record.message.substr(18);
    warned.push_back(rest.substr(0, rest.find(':')));
  }
  EXPECT_EQ(warned, c.warned);
  EXPECT_EQ(m_peer.request_count(), before + (c.lock_vault ? 0 : c.replies.size()))
      << "the repair asks the provider once per missing AI file, and nothing while the vault is locked";
  // In none of the cases is a summary made, so the file must be absent even where the chapters
  // succeed.
  EXPECT_FALSE(sealfile::read_session_file_text(folder() / "summary.json"));
  EXPECT_EQ(sealfile::read_session_file_text(folder() / "chapters.json").has_value(), c.chapters_written);
  bool announced = false;
  for (const auto& line : heard()) announced |= line == R"(library:changed {"kind":"updated","session_id":"s1"})";
  EXPECT_EQ(announced, c.chapters_written) << "the library hears of a repair that rebuilt something, only then";
}

// With {400, 200} the summary fails and the chapters are made, so the answer is 1 with one
// warning. With {400, 400} it is 0 with two. The locked case queues no reply and expects neither a
// request nor a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairPasses,
    ::testing::Values(RepairCase{"TheSummaryFailsAndTheChaptersAreStillMade", {400, 200}, false, R"({"ok":1})",
                                 {"Summary"}, true},
                      RepairCase{"BothFailEachOneLine", {400, 400}, false, R"({"ok":0})", {"Summary", "Chapters"}, false},
                      RepairCase{"AVaultLockedWithAProviderChosen", {}, true, R"({"ok":0})", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssistantsInTheApp, AChaptersJobBesideASummaryJobIsBusyAndAnEditSurvivesARepair) {
  write_session(lt::Storage::Plain);
  // A slow summary holds the one AI job while chapters are asked for.
  PeerReply slow = PeerReply::chat_completion(summary_reply("Slow."));
  // Three seconds leave room for the checks made while the job is still running.
  slow.delay = std::chrono::milliseconds(3000);
  m_peer.queue(CHAT_PATH, slow);
  auto page = std::make_shared<testing::FakePage>();
  // The command goes to the dispatcher directly because call() would wait for the answer, and by
  // then the job would be over.
  m_app->commands().handle(Call{"summary_regenerate", json::parse(R"({"sessionId":"s1"})").value(), "main", page});
  while (call("ai_jobs_list", "{}") == R"({"ok":[]})") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A chapters job is turned away although the running job is a summary, so the limit holds across
  // kinds of AI job for the session.
  const std::string busy = call("extract_session_chapters", R"({"req":{"session_id":"s1"}})");
  EXPECT_NE(busy.find(R"("kind":"AiJobBusy")"), std::string::npos) << busy;
  // An edit saved now could be overwritten when the running summary is written, and the command
  // refuses it. The same command succeeds below once the job has answered.
  const std::string refused = call("summary_save_edit", R"({"sessionId":"s1","markdown":"mine"})");
  EXPECT_NE(refused.find(R"("kind":"Config")"), std::string::npos) << refused;
  while (page->answers().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  EXPECT_EQ(call("summary_save_edit", R"({"sessionId":"s1","markdown":"# Mine\n"})"), R"({"ok":null})");
  // With the chapters gone the repair has exactly one kind to rebuild, hence the answer of 1. The
  // new chapters must not cause summary.md to be written again over the user's text.
  std::filesystem::remove(folder() / "chapters.json");
  m_peer.queue(CHAT_PATH, PeerReply::chat_completion(chapters_reply()));
  EXPECT_EQ(call("repair_session", R"({"sessionId":"s1"})"), R"({"ok":1})");
  EXPECT_EQ(sealfile::read_session_file_text(folder() / "summary.md").value(), "# Mine\n");
  const std::string loaded = call("summary_load", R"({"sessionId":"s1"})");
  EXPECT_NE(loaded.find(R"("user_edited":true)"), std::string::npos) << loaded;
}

TEST_F(AssistantsInTheApp, ProviderModelsUseTheStoredBaseUrlSortedOnceAndTheChatProbe) {
  // Duplicates are dropped and the order is by byte, so b, a, b, B becomes B, a, b: capitals sort
  // before small letters. The stored base URL is a bare origin, and the models are still asked for
  // under "/v1".
  m_peer.queue("/v1/models", PeerReply::model_list({"b", "a", "b", "B"}));
  EXPECT_EQ(call("list_provider_models", R"({"provider":"ollama"})"), R"({"ok":["B","a","b"]})");
  m_peer.queue("/v1/models", PeerReply::model_list({"m"}));
  // The model list comes back fine this time, yet the answer is an error: the call now carries
  // apiKey, if only as null, and the 404 from the chat path decides the result.
  m_peer.queue(CHAT_PATH, PeerReply::text(404, "no"));
  const std::string probe = call("list_provider_models", R"({"provider":"ollama","apiKey":null})");
  EXPECT_NE(probe.find("this URL has no /chat/completions endpoint (HTTP 404)"), std::string::npos) << probe;
  // Neither of the next two calls may reach the peer: a base URL that is not HTTP is refused
  // beforehand, and for Ollama the context length is simply answered as null.
  const std::size_t before = m_peer.request_count();
  const std::string refused = call("list_provider_models", R"({"provider":"openai","baseUrl":"file:///etc"})");
  EXPECT_NE(refused.find("http:// or https://"), std::string::npos) << refused;
  EXPECT_EQ(call("probe_context_length", R"({"provider":"ollama","model":"m"})"), R"({"ok":null})");
  EXPECT_EQ(m_peer.request_count(), before);

  // An empty typed key falls back to the stored one.
  store(foundation::ProviderKind::Openai, "stored-key", std::nullopt);
  m_peer.queue("/v1/models", PeerReply::model_list({"gpt"}));
  // The typed base URL ends in "/v1/" and the request still arrives at "/v1/models", so the
  // trailing slash is not doubled.
  EXPECT_EQ(call("list_provider_models",
                 R"({"provider":"openai","apiKey":"","baseUrl":")" + m_peer.origin() + R"(/v1/"})"),
            R"({"ok":["gpt"]})");
  EXPECT_EQ(m_peer.requests().back().header("authorization"), "Bearer stored-key");
  // LM Studio's context comes from the stored base URL, "/v1/" cut.
  store(foundation::ProviderKind::LmStudio, std::nullopt, m_peer.origin() + "/v1/");
  // The "/v1/" must be cut because this list lives at "/api/v0/models" on the same origin. The
  // answer is the context length of the entry whose name matches, here 8192 for "m".
  m_peer.queue("/api/v0/models", PeerReply::lm_studio_models({{"m", 8192}}));
  EXPECT_EQ(call("probe_context_length", R"({"provider":"lm_studio","model":"m"})"), R"({"ok":8192})");
}

TEST_F(AssistantsInTheApp, WithoutAWorkerProgramTheBuiltInModelIsUnsupportedAndDeleteAnnouncesItsState) {
  ::unsetenv("TAVIK_LLM_BIN");
  // The fixture has chosen Ollama; the choice is cleared so that the status reports the provider
  // state as None.
  ASSERT_TRUE(foundation::set_ai_provider_choice(*m_state, std::nullopt));
  const std::string status = call("builtin_model_status", "{}");
  EXPECT_TRUE(status.starts_with(R"({"ok":{"model":{"id":"gemma-4-e4b-it-q4","display":"Gemma 4 E4B","installed":false,)"))
      << status;
  EXPECT_NE(status.find(R"("capability":"unsupported","capability_line":"Needs a graphics card with 6 GB of memory or more.")"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find(R"("provider":{"state":"None","provider":null,)"), std::string::npos) << status;

  // The choice is set on the state directly, since the set_ai_provider command refuses the
  // built-in model on a machine that cannot run it.
  ASSERT_TRUE(foundation::set_ai_provider_choice(*m_state, foundation::ProviderKind::Local));
  // Deleting succeeds even though no model is installed, and it still clears the choice and
  // announces the new state.
  EXPECT_EQ(call("builtin_model_delete", "{}"), R"({"ok":null})");
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), std::nullopt) << "a deleted model is no longer chosen";
  // The event may come after the command's answer, so it is waited for. On a timeout announced()
  // stays empty and the check below fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto announced = [&] {
    for (const auto& line : heard()) {
      if (line.starts_with("builtin-model:changed {")) return line;
    }
    return std::string();
  };
  while (announced().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(announced().find(R"("state":"None")"), std::string::npos) << announced();
}

TEST_F(AssistantsInTheApp, TheProviderChoiceCanBeClearedAndTheBuiltInModelIsRefused) {
  // A refused choice must leave the earlier one standing, which is Ollama from the fixture.
  const std::string builtin = call("set_ai_provider", R"({"provider":"local"})");
  EXPECT_NE(builtin.find("can't run the built-in model"), std::string::npos) << builtin;
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), foundation::ProviderKind::Ollama);
  EXPECT_EQ(call("set_ai_provider", R"({"provider":null})"), R"({"ok":null})");
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), std::nullopt);
  // Leaving the provider out counts the same as sending null: both clear the choice.
  EXPECT_EQ(call("set_ai_provider", "{}"), R"({"ok":null})");
  // Groq is accepted although the vault holds no key for it, so choosing a provider does not
  // depend on its being configured.
  EXPECT_EQ(call("set_ai_provider", R"({"provider":"groq"})"), R"({"ok":null})");
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), foundation::ProviderKind::Groq);
}

// Every window's AI gates follow the status event: choosing a provider announces the new
// readiness, so a page that asked "Q&A needs an AI provider" a moment ago now offers it.
TEST_F(AssistantsInTheApp, ChoosingAProviderAnnouncesTheNewReadiness) {
  // Starting without a provider makes the announced state a real change and not a repeat of the
  // fixture's choice.
  ASSERT_TRUE(foundation::set_ai_provider_choice(*m_state, std::nullopt));
  EXPECT_EQ(call("set_ai_provider", R"({"provider":"ollama"})"), R"({"ok":null})");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string announced;
  while (announced.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : heard()) {
      if (line.starts_with("builtin-model:changed {")) announced = line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The event's payload was parsed and written again, so its keys are in byte order and "provider"
  // precedes "state". In the command's own answer "state" comes first, so the two need different
  // search strings.
  EXPECT_NE(announced.find(R"("provider":"ollama","state":"Configured")"), std::string::npos) << announced;
}

TEST_F(AssistantsInTheApp, WithAWorkerTheInstalledModelCanBeChosenAndTheStatusSaysSo) {
  const auto worker = m_profile.path() / "tavik-llm";
  {
    // The inner block closes the stream, so the whole script is on disk before anything starts it.
    std::ofstream script(worker);
    script << "#!/bin/sh\nif [ \"$1\" = --probe ]; then echo '"
           << R"({"devices":[{"name":"Card","backend":"Vulkan","kind":"gpu","memory_bytes":8000000000}],"ram_bytes":1})"
           << "'; exit 0; fi\nexec python3 " << tavik::testing::shell_quoted(TAVIK_FAKE_LLM_WORKER) << " \"$@\"\n";
  }
  std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
  ::setenv("TAVIK_LLM_BIN", worker.c_str(), 1);

  // The machine now passes, so the refusal is about the missing download and no longer about the
  // hardware.
  EXPECT_NE(call("set_ai_provider", R"({"provider":"local"})").find("Built-in model isn't downloaded."),
            std::string::npos);
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), foundation::ProviderKind::Ollama) << "a refusal keeps the choice";

  // The model's files at their catalogue sizes (sparse: their bytes are not read).
  const auto folder = m_profile.path() / "models" / "llm" / "gemma-4-e4b-it-q4";
  std::filesystem::create_directories(folder);
  // The files have the right names but are empty, which shows that a name alone does not make a
  // model installed. The capability is already "fast", because it depends on the probe and not on
  // the files.
  for (const auto& [name, size] : assistants::builtin_model_row().files) std::ofstream(folder / name).close();
  const std::string status = call("builtin_model_status", "{}");
  ASSERT_NE(status.find(R"("capability":"fast")"), std::string::npos) << status;
  EXPECT_NE(call("set_ai_provider", R"({"provider":"local"})").find("Built-in model isn't downloaded."),
            std::string::npos)
      << "files of the wrong size are not an installed model";

  // Once each file has the size its catalogue row gives, the model counts as installed and the
  // same choice is accepted.
  for (const auto& [name, size] : assistants::builtin_model_row().files) std::filesystem::resize_file(folder / name, size);
  EXPECT_EQ(call("set_ai_provider", R"({"provider":"local"})"), R"({"ok":null})");
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), foundation::ProviderKind::Local);
  EXPECT_NE(call("builtin_model_status", "{}").find(R"("provider":{"state":"Configured","provider":"local","hint":null})"),
            std::string::npos);
  ::unsetenv("TAVIK_LLM_BIN");
}

// The real worker's probe on a machine whose only Vulkan device is Mesa's
// software renderer, made visible to ggml: the device is listed, but as no
// graphics card (ggml's own type for it would say one), so the built-in
// model is not offered on this machine.
TEST_F(AssistantsInTheApp, ASoftwareVulkanDeviceIsNoGraphicsCardAndTheModelIsNotOffered) {
  // The path names the Vulkan driver manifest of Mesa's software renderer. The test fails rather
  // than skips where it is absent, since another driver would make the result meaningless.
  const std::string lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  ASSERT_TRUE(std::filesystem::exists(lavapipe)) << "mesa-vulkan-drivers is not installed";
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_LLM_BIN", TAVIK_LLM_WORKER_PROGRAM);
  // Vulkan loaders differ in which of these two variables they read, VK_ICD_FILENAMES being the
  // older name. Setting both limits the worker to the software renderer even where a real card is
  // present.
  env.set("VK_DRIVER_FILES", lavapipe);
  env.set("VK_ICD_FILENAMES", lavapipe);
  env.set("GGML_VK_VISIBLE_DEVICES", "0");
  // Capturing has to begin before the status call, because the probe's log line is written while
  // that command runs.
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  const std::string status = call("builtin_model_status", "{}");
  EXPECT_NE(status.find(R"("capability":"unsupported","capability_line":"Needs a graphics card with 6 GB of memory or more.")"),
            std::string::npos)
      << status;
  std::string probed;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("built-in model probe: ")) probed = record.message;
  }
  // Finding the device in the log shows that it was seen and then turned down. Without this, a
  // probe that found no device would give the same "unsupported" status and the test would prove
  // nothing.
  EXPECT_NE(probed.find("\"cpu llvmpipe"), std::string::npos) << "the probe lists the software device: " << probed;
  EXPECT_NE(probed.find(" Vulkan "), std::string::npos) << probed;
  EXPECT_NE(probed.find("Unsupported"), std::string::npos) << probed;
  EXPECT_NE(call("set_ai_provider", R"({"provider":"local"})").find("can't run the built-in model"), std::string::npos);
}

// The built-in model of the assembled application is the generated tiny
// model, installed in the profile, and its worker the real program behind a
// script that answers the probe as a machine with a graphics card would.
class BuiltinModelInTheApp : public AssistantsInTheApp {
 protected:
  BuiltinModelInTheApp()
      : AssistantsInTheApp([this](foundation::AppState& state) {
          // This runs inside the base constructor's body, so m_profile is ready to use, while
          // m_env and anything else of this class does not exist yet.
          const auto folder = m_profile.path() / "models" / "llm" / "gemma-4-e4b-it-q4";
          std::filesystem::create_directories(folder);
          EXPECT_TRUE(llm_worker_testing::write_llm_model(folder / "model.gguf", llm_worker_testing::LlmSize::Tiny));
          // The catalogue is copied, its model files are replaced by the one generated file, and
          // the copy is put in use. The size is taken from the file just written, because an
          // installed model is recognised by matching sizes.
          providers_http::ModelCatalogue catalogue = *state.download_queue().catalogue();
          const auto size = std::filesystem::file_size(folder / "model.gguf");
          catalogue.llm.files = {{"model.gguf", "", size}};
          catalogue.llm.bytes = size;
          state.download_queue().use_catalogue(std::move(catalogue));
        }) {
    const auto worker = m_profile.path() / "tavik-llm";
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // before its permissions are changed. Anything but --probe is passed on to the real worker
    // program.
    std::ofstream(worker) << "#!/bin/sh\nif [ \"$1\" = --probe ]; then echo '"
                          << R"({"devices":[{"name":"Card","backend":"Vulkan","kind":"gpu","memory_bytes":8000000000}],"ram_bytes":1})"
                          << "'; exit 0; fi\nexec " << tavik::testing::shell_quoted(TAVIK_LLM_WORKER_PROGRAM)
                          << " \"$@\"\n";
    std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
    // Set after the base class has assembled the application, which works because the program is
    // looked up when a command needs it.
    m_env.set("TAVIK_LLM_BIN", worker.string());
  }

  tavik::testing::ScopedEnv m_env;
};

// A meeting's summary written by the real worker on the generated model: the
// reply holds to the summary's schema, whatever its words, and the document
// names the built-in model as its provider.
TEST_F(BuiltinModelInTheApp, WritesTheSessionSummaryWithTheRealWorker) {
  EXPECT_EQ(call("set_ai_provider", R"({"provider":"local"})"), R"({"ok":null})");
  const std::string status = call("builtin_model_status", "{}");
  EXPECT_NE(status.find(R"("provider":{"state":"Configured","provider":"local","hint":null})"), std::string::npos)
      << status;
  write_session(lt::Storage::Sealed);
  // Comparing the peer's count before and after shows that the choice of the local provider took
  // effect, though Ollama is still configured in the vault.
  const std::size_t asked_peer = m_peer.request_count();
  const std::string regenerated = call("summary_regenerate", R"({"sessionId":"s1","promptId":null})");
  ASSERT_TRUE(regenerated.starts_with(R"({"ok":{)")) << regenerated;
  EXPECT_EQ(m_peer.request_count(), asked_peer) << "no HTTP provider was asked";

  // The document is read back from the sealed session and not from the command's answer, so
  // writing and sealing are covered as well.
  auto summary = summarize::read_session_summary(sealfile::read_session_file_text(folder() / "summary.json").value());
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->produced_by.provider, "local");
  EXPECT_EQ(summary->produced_by.model, std::string(assistants::BUILTIN_MODEL));
  EXPECT_FALSE(summary->tldr.empty()) << "the model's words reached the document";
  EXPECT_FALSE(summary->markdown.empty());
}

// Chapters from the built-in model: the repair of a finished meeting makes
// its summary and chapters with it as with any provider, and an extraction
// keeps the generated model's chapter, which starts where the transcript
// does.
TEST_F(BuiltinModelInTheApp, TheRepairAndTheExtractionMakeChaptersWithTheRealWorker) {
  EXPECT_EQ(call("set_ai_provider", R"({"provider":"local"})"), R"({"ok":null})");
  write_session(lt::Storage::Sealed);
  // No replies are queued on the peer here: both kinds come from the worker.
  EXPECT_EQ(call("repair_session", R"({"sessionId":"s1"})"), R"({"ok":2})") << "the summary and the chapters";
  const std::string stored = call("load_session_chapters", R"({"sessionId":"s1"})");
  EXPECT_NE(stored.find(R"("model":"gemma-4-e4b-it-q4")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("start_hms":"00:00:00")"), std::string::npos) << stored;

  const std::string extracted = call("extract_session_chapters", R"({"req":{"session_id":"s1"}})");
  // The exact title can be expected because the generated model gives the same words for the same
  // input. Its leading space is part of the output and is kept.
  EXPECT_TRUE(extracted.starts_with(R"({"ok":{"chapters":[{"title":" ready","start_hms":"00:00:00",)")) << extracted;
  EXPECT_TRUE(extracted.ends_with(R"("skipped":false,"reason":null}})")) << extracted;
  // The chapters are stored in their own file and also carried into the summary, where the start
  // "00:00:00" is kept as 0 milliseconds.
  auto summary = summarize::read_session_summary(sealfile::read_session_file_text(folder() / "summary.json").value());
  ASSERT_TRUE(summary) << summary.error().to_string();
  ASSERT_EQ(summary->chapters.size(), 1u) << "the chapters reached the summary";
  EXPECT_EQ(summary->chapters[0].start_ms, 0u);
}

TEST_F(AssistantsInTheApp, PromptCommandsAnswerThroughTheDispatcher) {
  const std::string list = call("list_prompts", "{}");
  EXPECT_TRUE(list.starts_with(R"({"ok":[{"id":"builtin:tavik","name":"Tavik Summarizer","output":"classic")")) << list;
  // The name is sent with spaces around it and comes back as "Mine", so it is trimmed on saving,
  // and the new prompt is marked as not built in.
  const std::string saved =
      call("save_prompt", R"({"req":{"name":" Mine ","directive_md":"Be brief.","output":"sectioned"}})");
  EXPECT_NE(saved.find(R"("name":"Mine","output":"sectioned","directive_md":"Be brief.","builtin":false)"),
            std::string::npos)
      << saved;
  // An output kind that does not exist fails while the arguments are read, before anything is
  // saved, so the error names the argument.
  EXPECT_NE(call("save_prompt", R"({"req":{"name":"x","directive_md":"d","output":"bullets"}})").find("invalid args `req`"),
            std::string::npos);
  // A built-in prompt can be made the default and reset, but deleting it is refused.
  EXPECT_EQ(call("set_default_summary_prompt", R"({"id":"builtin:zoom"})"), R"({"ok":null})");
  EXPECT_NE(call("reset_prompt", R"({"id":"builtin:zoom"})").find(R"("id":"builtin:zoom")"), std::string::npos);
  EXPECT_NE(call("delete_prompt", R"({"id":"builtin:zoom"})").find("built-in prompts cannot be deleted"),
            std::string::npos);
}

}  // namespace
}  // namespace tavik::shell
