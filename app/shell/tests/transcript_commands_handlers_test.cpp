// The transcribe, dedup and polish commands through the assembled
// application's dispatcher, over plain and sealed sessions, with the tests'
// loopback provider as this machine's Ollama when polish needs a model.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_page.h"
#include "provider_peer.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/shell/app.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;
namespace lt = library::testing;
namespace fs = std::filesystem;

const std::string CHAT_PATH = "/v1/chat/completions";
const std::vector<std::string> SPEECH = {"We ship the release on Friday morning.",
                                         "Marketing has the launch notes ready for review."};

std::string err(foundation::AppError error) {
  return "{\"err\":" + foundation::serialize_app_error(std::move(error)) + "}";
}

std::string bytes_of(const fs::path& path) {
  auto bytes = sealfile::read_session_file_bytes(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(unreadable)");
}

std::string raw_start(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string start(4, '\0');
  in.read(start.data(), 4);
  return start;
}

class TranscriptCommands : public ::testing::Test {
 protected:
  TranscriptCommands() {
    AppOptions options;
    options.state = foundation::new_app_state(m_profile.path());
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    vault::DecryptedKeys keys;
    vault::ProviderConfig ollama;
    ollama.base_url = m_peer.origin();
    keys.providers.configs[foundation::ProviderKind::Ollama] = ollama;
    options.vault->vault->set_keys(std::move(keys));
    m_state = options.state;
    EXPECT_TRUE(foundation::set_ai_provider_choice(*m_state, std::nullopt));
    m_app = std::make_unique<Application>(std::move(options));
    m_app->events().listen("library:changed", [this](const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      m_heard.push_back(json::write(payload).value());
    });
  }

  // The arguments are read the way the page's messages are, repeated keys
  // noted.
  std::string call(std::string name, std::string_view args) {
    auto page = std::make_shared<testing::FakePage>();
    json::Reader reader(args);
    m_app->commands().handle(Call{std::move(name), reader.read_buffered_value().value(), "main", page});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (page->answers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto answers = page->answers();
    return answers.size() == 1 ? answers.front() : std::string("(no single answer)");
  }
  std::vector<std::string> heard() {
    std::lock_guard lock(m_mutex);
    return m_heard;
  }

  fs::path write_session(const std::string& id, lt::Storage storage) {
    lt::FixtureSession session;
    session.session_id = id;
    session.storage = storage;
    session.created_at_unix_seconds = 1'700'000'000;
    session.finalized_at_unix_seconds = 1'700'000'600;
    session.speech = SPEECH;
    lt::write_fixture_session(m_profile.sessions(), session);
    return m_profile.sessions() / id;
  }

  sealfile::testing::SealedProfile m_profile;
  ProviderPeer m_peer;
  std::shared_ptr<foundation::AppState> m_state;
  std::unique_ptr<Application> m_app;
  std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

TEST_F(TranscriptCommands, RequestsThatDoNotReadAreRefusedBeforeAnythingRuns) {
  const auto refused = [](std::string_view command, std::string_view detail) {
    std::string out = "{\"err\":";
    json::append_escaped(out, "invalid args `req` for command `" + std::string(command) + "`: " + std::string(detail));
    return out + "}";
  };
  struct Case {
    std::string command;
    std::string args;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"transcribe", R"({})", "command transcribe missing required key req"},
      {"transcribe", R"({"req":["s1"]})", "invalid length 1, expected struct TranscribeRequest with 3 elements"},
      {"transcribe", R"({"req":{"session_id":"s1","session_id":"s2"}})", "duplicate field `session_id`"},
      {"transcribe", R"({"req":{"session_id":"s1","resume":null}})", "invalid type: null, expected a boolean"},
      {"dedup", R"({"req":[]})", "invalid length 0, expected struct DedupRequest with 1 element"},
      {"dedup", R"({"req":{"session":"s1"}})", "missing field `session_id`"},
      {"polish", R"({"req":["s1",null]})", "invalid length 2, expected struct PolishRequest with 3 elements"},
      {"polish", R"({"req":{"session_id":"s1","provider":"Ollama"}})",
       "unknown variant `Ollama`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, "
       "`tavik_gateway`, `local`"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), refused(c.command, c.detail)) << c.args;
  EXPECT_TRUE(heard().empty());
}

TEST_F(TranscriptCommands, SessionIdsThatNameNoSessionAreNotFound) {
  for (const std::string id : {"..", "", "nowhere"}) {
    const std::string req = json::write(json::Value(json::Object{{"session_id", id}})).value();
    for (const std::string command : {"transcribe", "dedup", "polish"}) {
      EXPECT_EQ(call(command, R"({"req":)" + req + "}"), err(foundation::AppError::session_not_found(id)))
          << command << " " << id;
    }
  }
  EXPECT_TRUE(heard().empty());
}

TEST_F(TranscriptCommands, TranscribeWithoutAModelChangesNothing) {
  const auto folder = write_session("s1", lt::Storage::Sealed);
  const std::string before = bytes_of(folder / "transcript.json");
  EXPECT_EQ(call("transcribe", R"({"req":["s1",null]})"),
            err(foundation::AppError::config(
                "No transcription model is installed. Install one in Settings → Providers.")));
  const std::string missing = (m_profile.path() / "no-such-model.bin").string();
  const std::string with_missing = call("transcribe", R"({"req":{"session_id":"s1","model":)" +
                                                          json::write(json::Value(missing)).value() + "}}");
  EXPECT_NE(with_missing.find("TAVIK-E016"), std::string::npos) << with_missing;
  const std::string with_folder = call("transcribe", R"({"req":{"session_id":"s1","model":)" +
                                                         json::write(json::Value(m_profile.path().string())).value() +
                                                         "}}");
  EXPECT_NE(with_folder.find("TAVIK-E016"), std::string::npos) << with_folder;
  EXPECT_EQ(bytes_of(folder / "transcript.json"), before);
  EXPECT_FALSE(fs::exists(folder / "transcript.dedup.json"));
  EXPECT_TRUE(heard().empty()) << "transcribe tells the library nothing";
}

TEST_F(TranscriptCommands, DedupThenPolishPlainAndSealed) {
  for (const lt::Storage storage : {lt::Storage::Plain, lt::Storage::Sealed}) {
    const std::string id = storage == lt::Storage::Plain ? "plain" : "sealed";
    const auto folder = write_session(id, storage);
    const std::string req = R"({"req":{"session_id":")" + id + R"("}})";
    const std::string changed = R"({"kind":"updated","session_id":")" + id + R"("})";

    EXPECT_EQ(call("dedup", req), R"({"ok":{"dropped":0,"kept":2}})") << id;
    EXPECT_EQ(heard().back(), changed);
    const std::string deduped = bytes_of(folder / "transcript.dedup.json");
    const std::string transcript_before = bytes_of(folder / "transcript.json");

    // No provider chosen: zeros, no file touched, and the library still hears.
    const std::size_t events = heard().size();
    const std::size_t asked = m_peer.request_count();
    EXPECT_EQ(call("polish", req),
              R"({"ok":{"batches":0,"segments_polished":0,"segments_unchanged":0,"failed_batches":0}})");
    EXPECT_EQ(heard().size(), events + 1);
    EXPECT_EQ(bytes_of(folder / "transcript.dedup.json"), deduped);
    EXPECT_EQ(m_peer.request_count(), asked);

    // The request's provider: one chunk, one batch, one request.
    m_peer.queue(CHAT_PATH, PeerReply::chat_completion(
                                R"({"cleaned":["We ship the release on Friday morning.","Marketing has the launch notes ready for review!"]})"));
    EXPECT_EQ(call("polish", R"({"req":{"session_id":")" + id + R"(","provider":"ollama","model":"ignored"}})"),
              R"({"ok":{"batches":1,"segments_polished":1,"segments_unchanged":1,"failed_batches":0}})");
    EXPECT_EQ(m_peer.request_count(), asked + 1);
    EXPECT_EQ(heard().back(), changed);
    const auto polished = transcript::parse_session_transcript(sealfile::read_session_file_text(folder / "transcript.dedup.json").value()).value();
    const auto stamped = transcript::parse_session_transcript(sealfile::read_session_file_text(folder / "transcript.json").value()).value();
    ASSERT_TRUE(polished.edited_at_unix_seconds.has_value());
    EXPECT_EQ(stamped.edited_at_unix_seconds, polished.edited_at_unix_seconds);
    EXPECT_EQ(polished.chunks.at(0).tracks.at(0).segments.at(1).text, "Marketing has the launch notes ready for review!");
    EXPECT_NE(bytes_of(folder / "transcript.json"), transcript_before);
    if (storage == lt::Storage::Sealed) {
      EXPECT_EQ(raw_start(folder / "transcript.dedup.json"), "TSS1");
    }
  }
}

}  // namespace
}  // namespace tavik::shell
