// The application's own commands through the dispatcher: links and the log
// folder through the desktop's opener, the update check against a local
// HTTPS peer, the AI job list, the MCP server's state and token, and the
// voiceprint models.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>

#include "app_command_fixture.h"
#include "mcp_wiring.h"
#include "provider_peer.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/mcp/mcp_handle.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/mcp/testing/raw_http.h"
#include "tavik/platform/desktop_open.h"
#include "tavik/testing/leased_port.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

using testing::err;
using testing::slurp;
using testing::write_file;

// Fixture for the commands that need no MCP server. It gives the host a vault state that holds no
// keys yet, and replaces the desktop's opener with a script that records what it was asked to
// open, so a test can compare the exact argument.
class AppCommands : public testing::AppCommandTest {
 protected:
  AppCommands() {
    m_host->vault = m_vault;
    const auto script = m_home / "opener.sh";
    // The script appends its first argument and a newline at each start, so the number of lines is
    // the number of starts. "$1" is quoted and printed through %s, so the recorded text is the
    // argument as it arrived, with nothing expanded on the way.
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + tavik::testing::shell_quoted(opened_file()) + "\n");
    ::chmod(script.c_str(), 0755);
    m_opener.emplace(script);
  }

  std::filesystem::path opened_file() const { return m_home / "opened.txt"; }
  // Waits (bounded) until the opener has been started `count` times.
  std::string opened(std::size_t count) {
    // At most 500 turns of 10 ms, about 5 s. The command answers without waiting for the opener,
    // so its line may appear later than the answer.
    for (int i = 0; i < 500; ++i) {
      const std::string text = slurp(opened_file());
      // Stops at `count` lines or more and returns the whole text: one start too many still fails
      // the caller's comparison.
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Out of time: what is there is returned, so the failed expectation shows it.
    return slurp(opened_file());
  }

  std::shared_ptr<vault::VaultState> m_vault = std::make_shared<vault::VaultState>();
  std::optional<platform::ScopedDesktopOpenerForTests> m_opener;
};

TEST_F(AppCommands, OnlyLowerCaseHttpAndHttpsLinksAreOpened) {
  // Each of these misses the literal prefixes in one way: upper case, another scheme, or "http:/x"
  // with a single slash.
  for (const char* url :
       {"HTTPS://example.test/", "mailto:a@b.test", "file:///etc/passwd", "http:/x", "javascript:x"}) {
    EXPECT_EQ(call("open_external", std::string("{\"url\":\"") + url + "\"}"),
              err(foundation::AppError::config("only http(s) URLs may be opened")))
        << url;
  }
  // The opener is not waited for, so two quick opens may finish in either
  // order: each is seen through before the next.
  EXPECT_EQ(call("open_external", R"x({"url":"https://example.test/a?b=1&c=$(id)"})x"), R"({"ok":null})");
  // The "&" and the "$(id)" arrive unchanged: the link reaches the opener as one argument, with no
  // shell reading it in between.
  EXPECT_EQ(opened(1), "https://example.test/a?b=1&c=$(id)\n");
  EXPECT_EQ(call("open_external", R"({"url":"http://"})"), R"({"ok":null})");
  EXPECT_EQ(opened(2), "https://example.test/a?b=1&c=$(id)\nhttp://\n");

  // emplace ends the scripted opener before it installs this one. Although a started opener is not
  // waited for, one that cannot be started at all is still reported in the answer.
  m_opener.emplace(m_home / "no-such-opener");
  EXPECT_EQ(call("open_external", R"({"url":"https://example.test/"})"),
            err(foundation::AppError::config("open browser: No such file or directory (os error 2)")));
}

TEST_F(AppCommands, TheLogFolderIsCreatedOpenedAndAnswered) {
  const auto logs = m_profile / "logs";
  EXPECT_EQ(call("open_logs_dir"), "{\"ok\":" + json::write(logs.string()).value() + "}");
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(opened(1), logs.string() + "\n");

  // The folder has to go first, because a plain file of the same name is to take its place. The
  // command must then answer the failed creation instead of opening the file.
  std::filesystem::remove_all(logs);
  write_file(logs, "a file in the way");
  EXPECT_EQ(call("open_logs_dir"), err(foundation::AppError::config("create logs dir: Not a directory (os error 20)")));
}

TEST_F(AppCommands, TheUpdateCheckAnswersTheManifestOfTheLocalPeer) {
  tavik::testing::ProviderPeer server(tavik::testing::PeerTransport::Tls);
  server.answer("/updates/win/latest.json", tavik::testing::PeerReply::json(R"({"version":"1.3.10","notes":"n"})"));
  // The command appends "/win/latest.json" to this base, which gives the path the peer was told to
  // answer.
  m_host->update.base_url = server.origin() + "/updates";
  m_host->update.ca_file = server.ca_file();
  // The versions differ so that only a comparison by number finds the update: 10 is more than 7,
  // while as text "1.3.10" sorts before "1.3.7". The manifest has no url, which the answer gives
  // as null.
  m_host->update.current_version = "1.3.7";
  EXPECT_EQ(call("check_for_update"),
            R"({"ok":{"current":"1.3.7","latest":"1.3.10","update_available":true,"notes":"n","url":null}})");
  // The peer has no reply for this path. Its 404 becomes an error of the command, not an answer
  // that there is no update.
  m_host->update.base_url = server.origin() + "/elsewhere";
  EXPECT_EQ(call("check_for_update"), err(foundation::AppError::provider("update check: HTTP 404")));
}

TEST_F(AppCommands, TheAiJobListFollowsTheRegistry) {
  std::vector<std::string> sent;
  // Records each event as its name, a space and the payload, so both the number of events and
  // their content can be checked below.
  m_host->ai_jobs = commands::AiJobs::create([&](std::string_view event, std::string payload) {
    sent.push_back(std::string(event) + " " + payload);
    return std::expected<void, std::string>();
  });
  EXPECT_EQ(call("ai_jobs_list"), R"({"ok":[]})");
  {
    // The guard keeps the job in the registry for as long as it lives. The block around it ends
    // the job before the list is asked for again.
    auto job = m_host->ai_jobs->try_begin("A", commands::AiJobKind::Summary);
    ASSERT_TRUE(job.has_value());
    const std::string answer = call("ai_jobs_list");
    // Only the beginning is compared, since the start time differs from run to run.
    EXPECT_TRUE(answer.starts_with(R"({"ok":[{"session_id":"A","kind":"summary","started_at_unix_seconds":)"))
        << answer;
    // Another session and another kind are refused all the same: the registry runs one job at a
    // time, whatever it belongs to.
    auto busy = m_host->ai_jobs->try_begin("B", commands::AiJobKind::Chapters);
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), foundation::AppError::ai_job_busy());
    EXPECT_EQ(sent.size(), 1u) << "a refused job sends nothing";
    // With the event's name cut off, the payload is the very list the command answers, so a
    // listener can use either in the same way.
    EXPECT_EQ("{\"ok\":" + sent[0].substr(std::string("ai-jobs:changed ").size()) + "}", answer);
  }
  EXPECT_EQ(call("ai_jobs_list"), R"({"ok":[]})");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "ai-jobs:changed []");
}

TEST_F(AppCommands, OnlyTheGuardHoldingTheJobEndsIt) {
  // An empty callback is allowed: jobs begin and end with nobody told.
  auto registry = commands::AiJobs::create({});
  std::optional<commands::AiJobGuard> moved;
  {
    auto job = registry->try_begin("A", commands::AiJobKind::Summary);
    ASSERT_TRUE(job.has_value());
    // The job passes to the outer guard, and the inner one is destroyed at the end of the block.
    // Had it kept its claim, the snapshot below would be empty.
    moved.emplace(std::move(*job));
  }
  EXPECT_EQ(registry->snapshot().size(), 1u) << "the moved-from guard ended nothing";
  moved.reset();
  EXPECT_TRUE(registry->snapshot().empty());

  // A guard that outlives its registry has nothing left to end.
  auto job = registry->try_begin("B", commands::AiJobKind::Chapters);
  ASSERT_TRUE(job.has_value());
  // Needed explicitly: locals are destroyed in reverse order, so without this line the guard would
  // go before the registry and the case would not arise.
  registry.reset();
}

class McpCommands : public AppCommands {
 protected:
  McpCommands() : m_params(vault::KdfParams{8192, 1, 1}) {}

  // Changes the stored settings only. A running server notices nothing until mcp_apply or a new
  // token brings it in line.
  void enable_mcp(std::uint16_t port) {
    ASSERT_TRUE(foundation::modify_machine_settings(*m_state, [port](foundation::MachineSettings& settings) {
                  settings.mcp_enabled = true;
                  settings.mcp_port = port;
                }).has_value());
  }
  // The expected answer to mcp_status, with the port fixed at 4000, so it suits only the tests
  // that set that port. An empty token also empties the command, as the application does.
  std::string status(bool enabled, bool running, std::string_view token) const {
    const std::string endpoint = "http://127.0.0.1:4000/mcp";
    // The raw strings hold backslash and quote as they stand, because the command is itself
    // written inside a JSON string.
    const std::string command = token.empty()
                                    ? ""
                                    : "claude mcp add --transport http tavik " + endpoint +
                                          R"( --header \"Authorization: Bearer )" + std::string(token) + R"(\")";
    return "{\"ok\":{\"enabled\":" + std::string(enabled ? "true" : "false") +
           ",\"running\":" + (running ? "true" : "false") + ",\"port\":4000,\"token\":\"" + std::string(token) +
           "\",\"endpoint\":\"" + endpoint + "\",\"claude_command\":\"" + command + "\"}}";
  }
  std::string token_of(const std::string& answer) const {
    // 9 is the length of "token":" with its quotes, so `at` is the token's first character. The
    // answer must have the field.
    const std::size_t at = answer.find("\"token\":\"") + 9;
    return answer.substr(at, answer.find('"', at) - at);
  }

  vault::ScopedSealKdfParamsForTests m_params;
};

TEST_F(McpCommands, TheStatusHasATokenOnlyWhileEnabledWithTheVaultOpen) {
  ASSERT_TRUE(foundation::modify_machine_settings(*m_state, [](foundation::MachineSettings& s) {
                s.mcp_port = 4000;
              }).has_value());
  EXPECT_EQ(call("mcp_status"), status(false, false, ""));
  enable_mcp(4000);
  EXPECT_EQ(call("mcp_status"), status(true, false, "")) << "the vault is locked";
  EXPECT_EQ(call("mcp_regenerate_token"), err(foundation::AppError::vault_locked()));

  ASSERT_TRUE(vault::create_vault(m_profile.path(), "violet canyon harbor drift 7 quartz lantern", *m_vault));
  const std::string sealed = slurp(m_profile / "keys.vault.json");
  // This is not a plain read: the first status with the vault open makes the token and saves it,
  // which is why the file was read beforehand.
  const std::string first = call("mcp_status");
  const std::string token = token_of(first);
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(first, status(true, false, token));
  EXPECT_NE(slurp(m_profile / "keys.vault.json"), sealed) << "the new token is saved with the vault";
  EXPECT_EQ(call("mcp_status"), first) << "a second status answers the same token";
}

TEST_F(McpCommands, ANewTokenIsSavedAndTheServerBroughtInLine) {
  enable_mcp(4000);
  ASSERT_TRUE(vault::create_vault(m_profile.path(), "violet canyon harbor drift 7 quartz lantern", *m_vault));
  int applied = 0;
  m_host->mcp.apply_state = [&]() -> std::expected<void, foundation::AppError> {
    ++applied;
    return {};
  };
  // Reports the server as running once it has been applied, so the answer below shows that the
  // state is applied before the status is built.
  m_host->mcp.running = [&] { return applied > 0; };
  const std::string first = token_of(call("mcp_regenerate_token"));
  const std::string second_answer = call("mcp_regenerate_token");
  const std::string second = token_of(second_answer);
  EXPECT_NE(first, second);
  EXPECT_EQ(second_answer, status(true, true, second));
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(call("mcp_status"), second_answer) << "the vault keeps the newest token";

  // From here the server cannot start. The command has to hand on the hook's error word for word.
  m_host->mcp.apply_state = []() -> std::expected<void, foundation::AppError> {
    return std::unexpected(foundation::AppError::io("mcp: bind 127.0.0.1:4000: Address already in use (os error 98)"));
  };
  EXPECT_EQ(call("mcp_apply"),
            err(foundation::AppError::io("mcp: bind 127.0.0.1:4000: Address already in use (os error 98)")));
}

// The real server behind the commands: it follows the vault, the token and
// the port, and the port check sees what holds a port.
TEST_F(McpCommands, TheServerFollowsTheVaultTheTokenAndThePort) {
  // Ports the server binds later, and again after each stop.
  const auto free_port = [] { return tavik::testing::lease_port(); };
  // Sends one authorised ping over HTTP and gives the response's status: 200 when the token is
  // accepted, 401 when it is refused.
  const auto ping = [](std::uint16_t port, const std::string& token) {
    return mcp::testing::parse_answer(
               mcp::testing::round_trip(port, mcp::testing::post(port, R"({"id":1,"method":"ping"})",
                                                                 "Authorization: Bearer " + token + "\r\n")))
        .status;
  };
  // The server gets the same state and vault as the commands, so a token or port changed by a
  // command is what the server sees at its next apply.
  const auto handle = wire_mcp_server({.state = m_state,
                                       .vault = m_vault,
                                       .emit = {},
                                       .spawn_blocking = {},
                                       .ui_thread = {},
                                       .on_imported = {}});
  m_host->mcp = mcp_server_hooks(handle);
  const std::uint16_t port = free_port();
  enable_mcp(port);
  ASSERT_TRUE(vault::create_vault(m_profile.path(), "violet canyon harbor drift 7 quartz lantern", *m_vault));
  const std::string opened = call("mcp_apply");
  EXPECT_NE(opened.find("\"running\":true"), std::string::npos) << opened;
  const std::string token = token_of(opened);
  EXPECT_EQ(ping(port, token), 200);

  // Locked: the server stops; open again: the same token and command.
  std::optional<vault::DecryptedKeys> keys;
  {
    // Locks the vault by hand and keeps the keys for later. A moved-from optional still holds a
    // value, so the slot must also be reset to count as locked. The block lets the access go
    // before the next command needs the vault.
    auto access = m_vault->lock_keys();
    keys = std::move(access.slot);
    access.slot.reset();
  }
  EXPECT_NE(call("mcp_apply").find("\"running\":false,\"port\":" + std::to_string(port) + ",\"token\":\"\""),
            std::string::npos);
  EXPECT_FALSE(handle->running());
  m_vault->lock_keys().slot = std::move(keys);
  // Equal to the first answer in full: the token belongs to the keys and comes back with them, so
  // a client set up earlier goes on working.
  EXPECT_EQ(call("mcp_apply"), opened);
  EXPECT_EQ(ping(port, token), 200);

  // A new token: the old one is refused on the same port.
  const std::string renewed = token_of(call("mcp_regenerate_token"));
  EXPECT_NE(renewed, token);
  // No mcp_apply comes between: making the token has already brought the server in line.
  EXPECT_EQ(ping(port, token), 401);
  EXPECT_EQ(ping(port, renewed), 200);

  // A new port moves the server; the port check knows its own port.
  const std::uint16_t moved = free_port();
  EXPECT_EQ(call("mcp_port_available", "{\"port\":" + std::to_string(moved) + "}"), R"({"ok":true})");
  enable_mcp(moved);
  ASSERT_NE(call("mcp_apply").find("\"running\":true"), std::string::npos);
  EXPECT_EQ(ping(moved, renewed), 200);
  // The application's own server holds this port by now, yet it counts as available, since keeping
  // it is no conflict.
  EXPECT_EQ(call("mcp_port_available", "{\"port\":" + std::to_string(moved) + "}"), R"({"ok":true})");

  // A port another listener holds: the apply fails and nothing runs.
  auto other = mcp::bind_loopback_with_retry(0, false);
  // Port 0 lets the system choose. The listener lives to the end of the test, so the port stays
  // taken through the check and the apply.
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(call("mcp_port_available", "{\"port\":" + std::to_string(other->port()) + "}"), R"({"ok":false})");
  enable_mcp(other->port());
  EXPECT_EQ(call("mcp_apply"), err(foundation::AppError::io("mcp: bind 127.0.0.1:" + std::to_string(other->port()) +
                                                            ": Address already in use (os error 98)")));
  // The server was running on the earlier port until this apply. A failed move leaves it stopped,
  // not on its old port.
  EXPECT_FALSE(handle->running());
}

TEST_F(AppCommands, SpeakerAndEmbeddingModelsAreLookedUpInTheirFolders) {
  m_env.set("TAVIK_VOICEPRINT_DIR", (m_home / "voices").string());
  EXPECT_EQ(call("voice_model_status"), "{\"ok\":{\"state\":\"missing\",\"path\":" +
                                            json::write((m_home / "voices" / "model.onnx").string()).value() +
                                            ",\"error\":null}}");
  // The content is no model at all, yet the state becomes ready: the status looks for the files
  // and does not load them.
  write_file(m_home / "voices" / "model.onnx", "x");
  write_file(m_home / "voices" / "segmentation-3.0.onnx", "x");
  EXPECT_NE(call("voice_model_status").find("\"state\":\"ready\""), std::string::npos);
  m_env.set("TAVIK_EMBED_DIR", (m_home / "sentences").string());
  EXPECT_EQ(call("embedding_model_status"), "{\"ok\":{\"state\":\"missing\",\"path\":" +
                                                json::write((m_home / "sentences" / "model.onnx").string()).value() +
                                                ",\"error\":null}}");
  write_file(m_home / "sentences" / "model.onnx", "x");
  write_file(m_home / "sentences" / "tokenizer.json", "{}");
  EXPECT_NE(call("embedding_model_status").find("\"state\":\"ready\""), std::string::npos);
  EXPECT_EQ(call("linux_firewall_hint"), R"({"ok":null})");
}

TEST_F(AppCommands, TheStreamingDiarizerOfLiveSpeakerNamesIsLookedUpInItsFolder) {
  const std::filesystem::path folder = m_home / "diarizer";
  m_env.set("TAVIK_NEMOTRON3_DIAR_DIR", folder.string());
  const std::string missing =
      "{\"ok\":{\"state\":\"missing\",\"path\":" + json::write(folder.string()).value() + ",\"error\":null}}";
  // The path answered here is the folder itself, whereas the voice and embedding models answer
  // their model.onnx.
  EXPECT_EQ(call("live_names_model_status"), missing);
  // One of its two files is not the diarizer.
  write_file(folder / "nemotron3_diar_fast32.onnx", "x");
  EXPECT_EQ(call("live_names_model_status"), missing);
  write_file(folder / "learnable_sil_emb.bin", "x");
  EXPECT_EQ(call("live_names_model_status"),
            "{\"ok\":{\"state\":\"ready\",\"path\":" + json::write(folder.string()).value() + ",\"error\":null}}");
}

}  // namespace
}  // namespace tavik::shell
