// Analyses against the tests' loopback provider (an Ollama-style server):
// the stored pair of files, the prompt choice, the model named, the load
// command's answers, and the earlier analysis kept when a write fails.

#include "tavik/assistants/analyses.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "provider_peer.h"
#include "tavik/json/json.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::assistants {
namespace {

namespace fs = std::filesystem;
using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;
namespace lt = library::testing;

constexpr std::string_view CHAT_PATH = "/v1/chat/completions";

// A model reply with one section and no action items. The summary is pasted into the JSON
// unescaped, so it must not contain quotes or backslashes.
std::string sectioned_reply(std::string_view summary) {
  return R"({"exec_summary":")" + std::string(summary) +
         R"(","sections":[{"heading":"Strengths","bullets":true,"content":["Clear asks"]}],"action_items":[]})";
}

// Gives each test its own profile with one sealed session, "s1", and a vault whose Ollama provider
// points at the loopback peer. A test queues the replies it needs and then calls run.
class AnalysesWithAPeer : public ::testing::Test {
 protected:
  AnalysesWithAPeer() {
    m_env.state = foundation::new_app_state(m_profile.path());
    m_env.vault = std::make_shared<vault::VaultState>();
    vault::DecryptedKeys keys;
    vault::ProviderConfig ollama;
    ollama.base_url = m_peer.origin();
    ollama.model = "qwen-custom";
    keys.providers.configs[foundation::ProviderKind::Ollama] = ollama;
    m_env.vault->set_keys(std::move(keys));
    // Keeps the default transport but replaces its sleep with a no-op, so that any wait it asks
    // for costs the test no time.
    m_env.transport = [] {
      auto transport = summarize::default_chat_transport();
      transport.sleep = [](std::chrono::seconds) {};
      return transport;
    };
    EXPECT_TRUE(foundation::set_ai_provider_choice(*m_env.state, foundation::ProviderKind::Ollama));
    lt::FixtureSession session;
    session.session_id = "s1";
    session.storage = lt::Storage::Sealed;
    session.created_at_unix_seconds = 1'700'000'000;
    session.title = "Launch review";
    session.speech = {"We ship on Friday.", "Marketing is ready."};
    session.transcript_json = false;
    lt::write_fixture_session(m_profile.sessions(), session);
  }

  fs::path analyses() const { return m_profile.sessions() / "s1" / "analyses"; }

  // Runs against "s1". Passing only a prompt id leaves the directive unset.
  AppResult<summarize::AnalysisResult> run(std::optional<std::string> prompt_id,
                                           std::optional<std::string> directive = std::nullopt) {
    return run_session_analysis(m_env, RunAnalysisRequest{"s1", std::move(prompt_id), std::move(directive)});
  }

  // Members are built in this order and destroyed in reverse, so the profile directory and the
  // peer exist before m_env is filled in and outlast it.
  sealfile::testing::SealedProfile m_profile;
  ProviderPeer m_peer;
  AiEnv m_env;
};

TEST_F(AnalysesWithAPeer, StoresThePromptsPairAndLoadsItBack) {
  m_peer.queue(std::string(CHAT_PATH), PeerReply::chat_completion(sectioned_reply("You led the review.")));
  // A stored prompt wins over a directive given beside it.
  auto made = run("builtin:pm", "ignored directive");
  ASSERT_TRUE(made) << foundation::display_app_error(made.error());
  EXPECT_EQ(made->prompt_id, "builtin:pm");
  EXPECT_EQ(made->prompt_name, "Project Manager coaching");
  EXPECT_NE(made->markdown.find("You led the review."), std::string::npos);
  // The colon in the prompt id becomes a hyphen in the file name. The markdown file must hold the
  // same text as the returned result.
  EXPECT_EQ(sealfile::read_session_file_text(analyses() / "builtin-pm.md").value(), made->markdown);
  // The request names the model the provider is configured with, and the
  // prompt's directive, not the ignored one.
  const std::string body = m_peer.requests().back().body;
  EXPECT_NE(body.find("\"model\":\"qwen-custom\""), std::string::npos);
  EXPECT_EQ(body.find("ignored directive"), std::string::npos);
  // The stored analysis names the model it came from.
  EXPECT_EQ(made->model, "qwen-custom");
  EXPECT_NE(sealfile::read_session_file_text(analyses() / "builtin-pm.json").value().find("\"model\": \"qwen-custom\""),
            std::string::npos);

  auto loaded = load_analysis(*m_env.state, "s1", "builtin:pm");
  ASSERT_TRUE(loaded);
  // Compares the whole result, so a field lost between writing and reading would fail here.
  EXPECT_EQ(*loaded, *made);
  // rfind with position 0 can only match at the start, so this checks the prefix and with it the
  // order of the first two keys.
  EXPECT_EQ(analysis_view_json(*loaded).rfind("{\"prompt_id\":\"builtin:pm\",\"prompt_name\"", 0), 0u);
  // A prompt that was never run gives a successful result holding no analysis, not an error. The
  // file of blanks written next must read the same way.
  EXPECT_EQ(load_analysis(*m_env.state, "s1", "never-run").value(), std::nullopt);
  ASSERT_TRUE(sealfile::write_session_file(analyses() / "blank.json", std::string_view("  \n")).has_value());
  EXPECT_EQ(load_analysis(*m_env.state, "s1", "blank").value(), std::nullopt);
}

// Both runs give the same prompt id, "adhoc", and so share one stored analysis. Loading it
// afterwards must show the second summary.
TEST_F(AnalysesWithAPeer, AOneOffDirectiveLandsInAdhocAndReplacesTheLastOne) {
  for (const std::string summary : {"First take.", "Second take."}) {
    m_peer.queue(std::string(CHAT_PATH), PeerReply::chat_completion(sectioned_reply(summary)));
    auto made = run(std::nullopt, "List the risks");
    ASSERT_TRUE(made) << foundation::display_app_error(made.error());
    EXPECT_EQ(made->prompt_id, "adhoc");
    EXPECT_EQ(made->prompt_name, "Ad Hoc");
  }
  const auto loaded = load_analysis(*m_env.state, "s1", "adhoc").value();
  ASSERT_TRUE(loaded);
  EXPECT_NE(loaded->markdown.find("Second take."), std::string::npos);
}

TEST_F(AnalysesWithAPeer, RefusesBadRequestsBeforeAskingAnyone) {
  struct Case {
    std::optional<std::string> prompt_id, directive;
    std::string session = "s1";
    std::string error;
  };
  // Each case breaks one thing. The first two name a session that exists, so the error comes from
  // the prompt choice; the third uses a known prompt, so it comes from the missing transcript.
  const std::vector<Case> cases = {
      {std::nullopt, "   ", "s1", "config: provide a prompt_id or a non-empty directive"},
      {"gone", std::nullopt, "s1", "config: unknown prompt: gone (was it deleted?)"},
      {"builtin:pm", std::nullopt, "missing", "config: session missing: no transcript.md (run transcribe first)"},
  };
  for (const Case& c : cases) {
    auto made = run_session_analysis(m_env, RunAnalysisRequest{c.session, c.prompt_id, c.directive});
    ASSERT_FALSE(made);
    EXPECT_EQ(foundation::display_app_error(made.error()), c.error);
  }
  // No reply was queued, and the count shows that none of the refusals sent a request.
  EXPECT_EQ(m_peer.request_count(), 0u);
  // Clearing the keys comes last because the cases above expect their own errors with an unlocked
  // vault. The prompt and session are valid here, so only the lock can be the cause.
  m_env.vault->clear_keys();
  auto locked = run("builtin:pm");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), foundation::AppErrorKind::VaultLocked);
}

TEST_F(AnalysesWithAPeer, AFailedWriteKeepsTheEarlierAnalysisWhole) {
  m_peer.queue(std::string(CHAT_PATH), PeerReply::chat_completion(sectioned_reply("Kept analysis.")));
  ASSERT_TRUE(run("builtin:pm"));
  // The second run gets a proper reply too, so its failure comes from storing the analysis and not
  // from the provider.
  m_peer.queue(std::string(CHAT_PATH), PeerReply::chat_completion(sectioned_reply("Lost analysis.")));
  {
    // Fails each rename with EIO and lets the other file operations through. The block ends the
    // faults before the analysis is loaded again.
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const fs::path&) { return op == syncsafe::FileOp::Rename ? EIO : 0; },
        [](std::uint64_t) {});
    EXPECT_FALSE(run("builtin:pm"));
  }
  // Both files are checked, the JSON through load_analysis and the markdown directly, since a
  // half-finished replacement could leave them disagreeing.
  const auto loaded = load_analysis(*m_env.state, "s1", "builtin:pm").value();
  ASSERT_TRUE(loaded);
  EXPECT_NE(loaded->markdown.find("Kept analysis."), std::string::npos);
  EXPECT_NE(sealfile::read_session_file_text(analyses() / "builtin-pm.md").value().find("Kept analysis."),
            std::string::npos);
}

// ASCII letters, digits, dots, underscores and hyphens stay as they are; each other character
// becomes one hyphen.
TEST(SafeFileStem, ReplacesEveryOtherCharacterOnce) {
  EXPECT_EQ(safe_file_stem("builtin:pm"), "builtin-pm");
  EXPECT_EQ(safe_file_stem("a b/c\\d.e_f-9"), "a-b-c-d.e_f-9");
  // Replacement goes by character, not by byte: é takes two bytes, the space one and the last
  // character three, yet the six bytes give three hyphens.
  EXPECT_EQ(safe_file_stem("caf\xC3\xA9 \xE4\xBC\x9A"), "caf---");
  // The dots stay, but the slash is replaced, so the result is a single file name and not a path
  // to the parent directory.
  EXPECT_EQ(safe_file_stem("../x"), "..-x");
}

// The request reads through the record layer, so its errors name the
// record as every other reader does.
TEST(RunAnalysisRequestReading, ReadsTheRequestAndNamesTheRecordInItsErrors) {
  // The parse result is dereferenced unchecked, so the texts below must be valid JSON; the errors
  // under test come from reading the record.
  const auto read = [](std::string_view text) { return read_run_analysis_request(*json::read<json::Value>(text)); };
  const auto request = read(R"({"session_id":"s1","prompt_id":null,"directive_md":"Risks?"})");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->session_id, "s1");
  // An explicit null reads as an absent prompt id.
  EXPECT_FALSE(request->prompt_id.has_value());
  EXPECT_EQ(request->directive_md, std::optional<std::string>("Risks?"));
  struct Case {
    const char* text;
    const char* error;
  };
  // Covers a value that is not an object, a missing required field and a field of the wrong type.
  // The texts are compared in full, so a change of wording fails here.
  for (const Case& c : {Case{"5", "invalid type: integer `5`, expected struct RunAnalysisRequest"},
                        Case{R"({"prompt_id":"p"})", "missing field `session_id`"},
                        Case{R"({"session_id":7})", "invalid type: integer `7`, expected a string"}}) {
    const auto failed = read(c.text);
    ASSERT_FALSE(failed.has_value()) << c.text;
    EXPECT_EQ(failed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tavik::assistants
