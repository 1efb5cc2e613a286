// Library Q&A and the in-meeting chat through the dispatcher of the
// assembled application: a generated library indexed with the generated
// embedding model (texts sharing words score higher), the tests' loopback
// provider as this machine's Ollama, answers streamed to the page on the
// onToken channel.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fake_page.h"
#include "provider_peer.h"
#include "shell_test_values.h"
#include "tavik/assistants/library_search.h"
#include "tavik/embeddings/testing/generated_models.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/shell/app.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;
using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;
namespace lt = library::testing;

using testing::CHAT_PATH;

// The generated embedding model, written once per test binary.
fs::path embedding_model() { return embeddings::testing::shared_embedding_model(); }

// One server-sent event: a data line closed by a blank line. "Half " becomes data:
// {"choices":[{"delta":{"content":"Half "}}]} and two newlines. Going through the JSON writer
// keeps quotes and newlines in the text from breaking the line.
std::string token_event(std::string_view text) {
  return "data: " +
         json::write(json::Object{{"choices", json::Array{json::Object{{"delta", json::Object{{"content", text}}}}}}})
             .value() +
         "\n\n";
}

// Puts one event per piece into a single body, in order and with nothing between them. Tests that
// cut the reply count bytes from the start of this body, so anything added in front would move
// their cut.
PeerReply event_stream(const std::vector<std::string>& pieces, bool done = true) {
  PeerReply reply;
  reply.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}};
  for (const std::string& piece : pieces) reply.body += token_event(piece);
  if (done) reply.body += "data: [DONE]\n\n";
  return reply;
}

// A page that, on the first channel message of its call, runs `hook` (and
// waits for it) before taking the message: the call is then held in the
// middle of its answer.
class HoldingPage : public testing::FakePage {
 public:
  std::function<void()> hook;
  void channel_message(std::uint64_t channel, std::uint64_t index, std::string json) override {
    // The exchange empties the member before the hook runs, so it runs once even if this page is
    // entered again meanwhile. The message is recorded only after the hook returns, which leaves
    // the page's list in index order.
    if (index == 0 && hook) std::exchange(hook, nullptr)();
    FakePage::channel_message(channel, index, std::move(json));
  }
};

// A test adds sessions, queues the model's replies on m_peer, then sends a command with call() or
// start() and reads the answer and the channel messages off the page. The keys are put straight
// into the vault state, so no vault file or passphrase is involved.
class QaAndChatInTheApp : public ::testing::Test {
 protected:
  QaAndChatInTheApp() {
    // Set before the application is built, so that it finds the generated model. m_env is declared
    // first and therefore destroyed last, after m_app, so the variable outlives the application.
    m_env.set("TAVIK_EMBED_DIR", embedding_model().string());
    // The index cache outlives a single application. It is dropped here and in the destructor so
    // that sessions indexed by one test cannot turn up in the answers of another.
    assistants::drop_cached_library_indexes();
    AppOptions options;
    options.state = foundation::new_app_state(m_profile.path());
    options.vault = std::make_shared<vault::VaultHost>();
    // The host and the application share one state object, so the provider chosen below is the one
    // that the vault side sees too.
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    vault::DecryptedKeys keys;
    vault::ProviderConfig ollama;
    // Sends whatever would go to Ollama to the loopback peer, which lets the tests script the
    // replies and count the requests.
    ollama.base_url = m_peer.origin();
    keys.providers.configs[foundation::ProviderKind::Ollama] = ollama;
    options.vault->vault->set_keys(std::move(keys));
    EXPECT_TRUE(foundation::set_ai_provider_choice(*options.state, foundation::ProviderKind::Ollama));
    m_app = std::make_unique<Application>(std::move(options));
  }
  ~QaAndChatInTheApp() override { assistants::drop_cached_library_indexes(); }

  // Sessions differ only in id, title and speech. The creation time is the same for all of them,
  // so a ranking between them cannot come from their dates.
  void add(const std::string& id, std::vector<std::string> speech) {
    lt::FixtureSession session;
    session.session_id = id;
    session.storage = lt::Storage::Sealed;
    session.title = "Title of " + id;
    session.created_at_unix_seconds = 1'700'000'000;
    session.chunk_seconds = {60.0};
    session.speech = std::move(speech);
    lt::write_fixture_session(m_profile.sessions(), session);
  }

  // Does not wait for the answer. That lets a test start a second command while the first is still
  // running; await() does the waiting.
  void start(const std::shared_ptr<testing::FakePage>& page, std::string name, std::string_view args) {
    m_app->commands().handle(Call{std::move(name), json::parse(args).value(), "main", page});
  }
  // Waits up to 60 seconds for the first answer. None, or more than one, gives a text that is not
  // JSON, which call() turns into an empty Value, so the test fails on its own checks instead of
  // hanging.
  static std::string await(testing::FakePage& page) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (page.answers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto answers = page.answers();
    return answers.size() == 1 ? answers.front() : std::string("(no single answer)");
  }
  // Give it a page that has no answers yet: await() looks at the page's whole list, so an old
  // answer would end the wait at once. Pass a page only when its channel messages are needed
  // afterwards.
  json::Value call(std::string name, std::string_view args, std::shared_ptr<testing::FakePage> page = nullptr) {
    if (!page) page = std::make_shared<testing::FakePage>();
    start(page, std::move(name), args);
    auto answer = json::parse(await(*page));
    return answer ? std::move(*answer) : json::Value();
  }
  // The texts sent on the call's channel, in their numbered order.
  static std::vector<std::string> pieces(testing::FakePage& page) {
    std::vector<std::string> texts;
    for (const auto& message : page.messages()) {
      // The index must equal the number of texts taken so far: 0, then 1, then 2. A gap, a repeat
      // or a swap fails here, even where the joined text would look right.
      EXPECT_EQ(message.index, texts.size());
      texts.push_back(json::parse(message.json).value().as_string());
    }
    return texts;
  }

  tavik::testing::ScopedEnv m_env;
  sealfile::testing::SealedProfile m_profile;
  ProviderPeer m_peer;
  std::unique_ptr<Application> m_app;
};

// The blanks around the query are deliberate: the answer and the prompt are both expected to carry
// it trimmed.
constexpr std::string_view QA_ARGS = R"({"req":{"query":"  quarterly budget planning "},"onToken":{"__tavik_channel":3}})";

TEST_F(QaAndChatInTheApp, AnswersStreamInOrderAndCiteTheSessionSharingTheQuestionsWords) {
  add("s-coffee", {"the coffee machine in the office is broken again today"});
  add("s-budget", {"we review the quarterly budget planning for next week"});
  add("s-hiring", {"hiring engineers for the security audit team next week"});
  m_peer.queue(CHAT_PATH, event_stream({"The budget ", "is reviewed ", "next week."}));
  auto page = std::make_shared<testing::FakePage>();
  const json::Value answer = call("qa_ask_stream", QA_ARGS, page);
  ASSERT_TRUE(answer.find("ok") != nullptr) << json::write(answer).value();
  const json::Value& ok = *answer.find("ok");
  EXPECT_EQ(ok.find("query")->as_string(), "quarterly budget planning");
  EXPECT_EQ(ok.find("answer")->as_string(), "The budget is reviewed next week.");
  const std::vector<std::string> texts = pieces(*page);
  EXPECT_EQ(texts, (std::vector<std::string>{"The budget ", "is reviewed ", "next week."}));
  const auto& citations = ok.find("citations")->as_array();
  // All three sessions are cited, also the two that fit badly, so the match shows in the order
  // alone: s-budget was added second but must come first.
  ASSERT_EQ(citations.size(), 3u);
  EXPECT_EQ(citations.front().find("session_id")->as_string(), "s-budget");
  EXPECT_EQ(ok.find("indexed_sessions")->as_u64(), 3u);
  // The model saw the question and the best excerpt first, fenced.
  const std::string body = m_peer.requests().at(0).body;
  // The prompt is a string inside the JSON body, so a newline appears there as a backslash and an
  // n. The quotes in the next check carry a backslash for the same reason.
  EXPECT_NE(body.find("<question>\\nquarterly budget planning\\n</question>"), std::string::npos) << body;
  EXPECT_NE(body.find(R"(<excerpt id=\"0\" session=\"s-budget\" title=\"Title of s-budget\")"), std::string::npos);
  EXPECT_NE(body.find("\"stream\":true"), std::string::npos);
}

TEST_F(QaAndChatInTheApp, ACutStreamEndsInAProviderErrorAfterThePiecesAlreadySent) {
  add("s-budget", {"we review the quarterly budget planning for next week"});
  PeerReply cut = event_stream({"Half ", "an answer"});
  // Lets the first event through whole plus four bytes of the second, which are just "data". One
  // piece can therefore reach the page, and the stream breaks off before a second event or the
  // [DONE] line.
  cut.cut_after = token_event("Half ").size() + 4;
  m_peer.queue(CHAT_PATH, cut);
  auto page = std::make_shared<testing::FakePage>();
  const json::Value answer = call("qa_ask_stream", QA_ARGS, page);
  const json::Value* err = answer.find("err");
  ASSERT_NE(err, nullptr) << json::write(answer).value();
  EXPECT_EQ(err->find("kind")->as_string(), "Provider") << json::write(answer).value();
  EXPECT_EQ(pieces(*page), (std::vector<std::string>{"Half "}));
}

// The fixed text takes both routes of a real answer, the result and the channel, so a page that
// shows only streamed pieces still displays it. No reply is queued, and the request count proves
// that none was needed.
TEST_F(QaAndChatInTheApp, AnEmptyLibraryGivesTheNoIndexAnswerWithoutAskingTheModel) {
  auto page = std::make_shared<testing::FakePage>();
  const json::Value answer = call("qa_ask_stream", QA_ARGS, page);
  ASSERT_NE(answer.find("ok"), nullptr) << json::write(answer).value();
  const json::Value& ok = *answer.find("ok");
  const std::string text = "No transcripts indexed yet. Record + transcribe a meeting first.";
  EXPECT_EQ(ok.find("answer")->as_string(), text);
  EXPECT_TRUE(ok.find("citations")->as_array().empty());
  EXPECT_EQ(ok.find("total_chunks")->as_u64(), 0u);
  EXPECT_EQ(pieces(*page), (std::vector<std::string>{text}));
  EXPECT_EQ(m_peer.request_count(), 0u);
  // A blank question is refused before anything else.
  const json::Value blank = call("qa_ask_stream", R"({"req":{"query":" \t "},"onToken":{"__tavik_channel":1}})");
  ASSERT_NE(blank.find("err"), nullptr);
  EXPECT_NE(json::write(blank).value().find("query is empty"), std::string::npos);
}

constexpr std::string_view SEND_A =
    R"({"req":{"session_id":"s1","user_text":"What did we decide?","transcript_tail":"Me: ship Friday","tail_end_ms":5000},"onToken":{"__tavik_channel":1}})";
constexpr std::string_view SEND_B =
    R"({"req":{"session_id":"s1","user_text":"Who owns it?","transcript_tail":"","tail_end_ms":0},"onToken":{"__tavik_channel":2}})";

// The order is forced: A streams "We ", the hook then runs B to its end, and only afterwards does
// A finish and store. If A wrote back the conversation as it had read it at the start, B's two
// messages would be lost.
TEST_F(QaAndChatInTheApp, TwoOverlappingChatSendsKeepAllFourMessages) {
  add("s1", {"we ship on friday", "marketing owns the launch"});
  // Replies are queued in the order the requests arrive. A's comes first, because B is not sent
  // before A's first piece has reached the page.
  m_peer.queue(CHAT_PATH, event_stream({"We ", "ship Friday."}));
  m_peer.queue(CHAT_PATH, event_stream({"Marketing."}));
  // Send A is held after its first piece (its conversation already read)
  // while send B runs from start to end.
  auto first = std::make_shared<HoldingPage>();
  auto second = std::make_shared<testing::FakePage>();
  first->hook = [&] {
    start(second, "live_chat_send_stream", SEND_B);
    await(*second);
  };
  const json::Value a = call("live_chat_send_stream", SEND_A, first);
  ASSERT_NE(a.find("ok"), nullptr) << json::write(a).value();
  EXPECT_EQ(a.find("ok")->find("reply")->as_string(), "We ship Friday.");
  EXPECT_EQ(pieces(*first), (std::vector<std::string>{"We ", "ship Friday."}));
  ASSERT_EQ(second->answers().size(), 1u);
  EXPECT_NE(second->answers().front().find("Marketing."), std::string::npos) << second->answers().front();

  const json::Value loaded = call("live_chat_load", R"({"sessionId":"s1"})");
  ASSERT_NE(loaded.find("ok"), nullptr) << json::write(loaded).value();
  const auto& messages = loaded.find("ok")->find("messages")->as_array();
  ASSERT_EQ(messages.size(), 4u) << json::write(loaded).value();
  std::vector<std::string> contents;
  for (const auto& message : messages) contents.push_back(message.find("content")->as_string());
  // B's pair stands first because B finished first. The order follows the storing of each
  // exchange, not the moment its question was asked, and a question stays next to its reply.
  EXPECT_EQ(contents, (std::vector<std::string>{"Who owns it?", "Marketing.", "What did we decide?", "We ship Friday."}));
  // A sent 5000 and B sent 0, and A stored last. The seeded flag checked next comes from B, so A's
  // later store has to keep what B wrote besides the messages.
  EXPECT_EQ(loaded.find("ok")->find("transcript_cursor_ms")->as_u64(), 5000u);
  // B (empty tail, after the meeting) sent the saved transcript whole.
  EXPECT_TRUE(loaded.find("ok")->find("transcript_seeded")->as_bool());
  // Stored sealed, like every file of a sealed session.
  EXPECT_NE(sealfile::read_session_file_text(m_profile.sessions() / "s1" / "call-chat.json").value().find("\n  \"messages\": ["),
            std::string::npos);

  EXPECT_EQ(json::write(call("live_chat_delete", R"({"sessionId":"s1"})")).value(), R"({"ok":null})");
  EXPECT_FALSE(fs::exists(m_profile.sessions() / "s1" / "call-chat.json"));
  // Deleting a chat that is already gone gives the same answer as the first delete, so a repeated
  // request is no error.
  EXPECT_EQ(json::write(call("live_chat_delete", R"({"sessionId":"s1"})")).value(), R"({"ok":null})");
}

TEST_F(QaAndChatInTheApp, AFailedSendStoresNothingAndAMissingSessionIsNotCreated) {
  add("s1", {"we ship on friday"});
  PeerReply cut = event_stream({"Half ", "an answer"});
  cut.cut_after = token_event("Half ").size() + 4;
  m_peer.queue(CHAT_PATH, cut);
  // The reply breaks off after "Half ". Neither the question nor the half reply may be kept, so no
  // chat file appears, and loading then gives an empty conversation instead of an error.
  const json::Value failed = call("live_chat_send_stream", SEND_A);
  ASSERT_NE(failed.find("err"), nullptr) << json::write(failed).value();
  EXPECT_FALSE(fs::exists(m_profile.sessions() / "s1" / "call-chat.json"));
  EXPECT_EQ(json::write(call("live_chat_load", R"({"sessionId":"s1"})")).value(),
            R"({"ok":{"messages":[],"transcript_cursor_ms":0,"transcript_seeded":false}})");

  // A usable reply is waiting, so the error below has to come from the missing session and not
  // from the provider. The arguments leave out the transcript fields, which are not needed to get
  // that far.
  m_peer.queue(CHAT_PATH, event_stream({"Nobody."}));
  const std::string ghost = json::write(call("live_chat_send_stream",
                                              R"({"req":{"session_id":"ghost","user_text":"hi"},"onToken":{"__tavik_channel":1}})"))
                                .value();
  EXPECT_NE(ghost.find("session does not exist"), std::string::npos) << ghost;
  EXPECT_FALSE(fs::exists(m_profile.sessions() / "ghost"));
}

TEST_F(QaAndChatInTheApp, ChatIdsThatLeaveTheSessionFolderAreRefused) {
  // Besides paths that climb or nest, a leading dot and an empty id are refused; an empty one
  // would name the sessions folder itself. The backslash is escaped twice, for C++ and for JSON:
  // four in the source, two in the JSON text, one in the id.
  for (const std::string id : {"..", ".x", "a/b", "a\\\\b", ""}) {
    for (const std::string name : {"live_chat_load", "live_chat_delete"}) {
      const std::string text = json::write(call(name, R"({"sessionId":")" + id + "\"}")).value();
      EXPECT_NE(text.find("invalid session id"), std::string::npos) << name << " " << id << ": " << text;
    }
    const std::string send = json::write(call("live_chat_send_stream", R"({"req":{"session_id":")" + id +
                                                                           R"(","user_text":"hi"},"onToken":{"__tavik_channel":1}})"))
                                 .value();
    EXPECT_NE(send.find("invalid session id"), std::string::npos) << id << ": " << send;
  }
  // None of the refused sends reached the model, so the id is checked before the provider is
  // asked.
  EXPECT_EQ(m_peer.request_count(), 0u);
}

}  // namespace
}  // namespace tavik::shell
