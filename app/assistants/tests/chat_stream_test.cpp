// The streamed chat turn against the loopback provider: event streams cut
// at awkward places (mid-line, mid-character, CR LF), the end marker's
// spellings, error events, plain JSON answers, cut bodies, an endless line,
// the 429 waits and the one retry without a temperature.

#include <gtest/gtest.h>

#include "provider_peer.h"
#include "tavik/assistants/chat_stream.h"
#include "tavik/json/json.h"

namespace tavik::assistants {
namespace {

using foundation::AppErrorKind;
using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;

// Drives llm_chat_stream against a provider on loopback and checks the returned answer, the pieces
// handed to the callback and the requests that were sent. token_event builds one event line
// followed by the blank line that ends it, and event_stream wraps such text in a reply that can be
// sent in small parts. The fixture's ask() collects the pieces of one call, while its transport
// records waits instead of sleeping. Replies are queued before ask() runs, and a call that retries
// takes several of them in order.
std::string token_event(std::string_view text) {
  return "data: " + json::write(json::Object{{"choices", json::Array{json::Object{
                                                              {"delta", json::Object{{"content", text}}}}}}})
                        .value() +
         "\n\n";
}

// With a piece size, a pause of one millisecond between the parts makes it likely that the client
// reads them separately. Without one, the peer's default sending is left alone.
PeerReply event_stream(std::string body, std::size_t piece_bytes = 0) {
  PeerReply reply;
  reply.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}};
  reply.body = std::move(body);
  reply.piece_bytes = piece_bytes;
  if (piece_bytes != 0) reply.piece_pause = std::chrono::milliseconds(1);
  return reply;
}

class ChatStream : public ::testing::Test {
 protected:
  ChatStream() {
    // The transport is built through this callback, so the replaced sleep applies to requests made
    // through m_env. It notes the seconds asked for and returns at once.
    m_env.transport = [this] {
      auto transport = summarize::default_chat_transport();
      transport.sleep = [this](std::chrono::seconds wait) { m_waits.push_back(wait.count()); };
      return transport;
    };
    m_target.kind = ProviderKind::LmStudio;
    m_target.base_url = m_peer.origin() + "/v1";
    m_target.model = "m";
  }
  AppResult<std::string> ask() {
    // The pieces start empty for each call. m_waits does not, so a test that asks twice clears it
    // between the calls.
    m_pieces.clear();
    return llm_chat_stream(m_env, "sys", {{"user", "hi"}}, "Q&A", m_target,
                           [this](std::string_view piece) { m_pieces.emplace_back(piece); }, 4096);
  }

  ProviderPeer m_peer;
  AiEnv m_env;
  ChatProvider m_target;
  std::vector<std::string> m_pieces;
  std::vector<long> m_waits;
};

TEST_F(ChatStream, PiecesArriveInOrderAndTheBodyIsTheCompactSortedRequest) {
  // Seven-byte pieces cut every event line in the middle.
  m_peer.queue("/v1/chat/completions", event_stream(token_event("Hel") + token_event("lo") + "data: [DONE]\n\n", 7));
  EXPECT_EQ(ask().value(), "Hello");
  EXPECT_EQ(m_pieces, (std::vector<std::string>{"Hel", "lo"}));
  const auto request = m_peer.requests().at(0);
  // The body is compared byte for byte: no blanks, keys in alphabetical order. A change in how
  // requests are written shows up here first.
  EXPECT_EQ(request.body,
            R"({"max_tokens":4096,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],)"
            R"("model":"m","stream":true,"temperature":0.2})");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_FALSE(request.header("authorization"));
}

TEST_F(ChatStream, EventStreamsReadTheWayTheyAreMeant) {
  // The opening event of a stream often names just the role. Without content it must produce no
  // piece, not an empty one.
  const std::string role_only = R"(data: {"choices":[{"delta":{"role":"assistant"}}]})";
  struct Case {
    std::string name;
    std::string body;
    std::size_t piece_bytes;
    std::string answer;
    std::vector<std::string> pieces;
  };
  // Both end marker rows put a token "b" after the marker, and it must not appear in the answer.
  // The check mark row sends one byte at a time, so text may be decoded only once its bytes are
  // together. A missing end marker is no error when the body itself ends properly: the unfinished
  // last line is dropped and "ab" stands. Field names are case-sensitive, so "DATA: [DONE]" ends
  // nothing, and the invalid byte FF becomes U+FFFD, the bytes EF BF BD.
  const std::vector<Case> cases = {
      {"end marker without a blank", token_event("a") + "data:[DONE]\n" + token_event("b"), 0, "a", {"a"}},
      {"end marker among blanks", token_event("a") + "data:   [DONE]   \r\n" + token_event("b"), 0, "a", {"a"}},
      {"CR LF lines and other fields", "event: x\r\nid: 1\r\n: comment\r\nretry: 5\r\n" + role_only + "\r\n\r\n" +
                                           "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n\r\ndata: [DONE]\r\n",
       3, "x", {"x"}},
      {"a character split across pieces", token_event("h\xC3\xA9 \xE2\x9C\x93") + "data: [DONE]\n", 1,
       "h\xC3\xA9 \xE2\x9C\x93", {"h\xC3\xA9 \xE2\x9C\x93"}},
      {"no end marker, last line without a feed", token_event("a") + token_event("b") + "data: {\"choices\"", 0, "ab",
       {"a", "b"}},
      {"an empty stream", "", 0, "", {}},
      {"lines that are not JSON or not data", "data: not json\nDATA: [DONE]\n" + token_event("z"), 0, "z", {"z"}},
      {"an invalid byte becomes a replacement character", token_event("a") + "data: {\"choices\":[{\"delta\":{\"content\":\"\xFF\"}}]}\n", 0,
       "a\xEF\xBF\xBD", {"a", "\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    m_peer.queue("/v1/chat/completions", event_stream(c.body, c.piece_bytes));
    auto answer = ask();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
    EXPECT_EQ(*answer, c.answer) << c.name;
    EXPECT_EQ(m_pieces, c.pieces) << c.name;
  }
}

TEST_F(ChatStream, ErrorEventsCutBodiesAndEndlessLinesFailTheCall) {
  struct Case {
    std::string name;
    PeerReply reply;
    AppErrorKind kind;
    std::string text;  // exact, or the start when it ends with "*"
    std::vector<std::string> pieces;
  };
  PeerReply cut = event_stream(token_event("a") + token_event("b") + "data: [DONE]\n");
  // The first event arrives whole, and the connection ends after the next four bytes, "data".
  // Unlike the row above with an unfinished last line, the body here is shorter than announced, so
  // the call has to fail.
  cut.cut_after = token_event("a").size() + 4;
  // The limit is 1,048,576 bytes for one line. This line has 6 bytes of "data: " and 1,048,586 of
  // filler, so it passes the limit before its line feed arrives.
  PeerReply endless = event_stream("data: " + std::string((std::size_t{1} << 20) + 10, 'x') + "\n");
  endless.piece_bytes = 64 * 1024;
  // Pieces delivered before a failure stay delivered, so a caller may have shown "a" already when
  // the error comes. An error field wins over choices in the same event, which is why "q" never
  // arrives. A reply that is no event stream and no JSON is of kind Config; the others here are of
  // kind Provider.
  const std::vector<Case> cases = {
      {"error object", event_stream(token_event("a") + R"(data: {"error":{"message":"overloaded"}})" "\n" + token_event("b")),
       AppErrorKind::Provider, "overloaded", {"a"}},
      {"error as a string", event_stream(R"(data: {"error":"boom","choices":[{"delta":{"content":"q"}}]})" "\n"),
       AppErrorKind::Provider, "stream error", {}},
      {"body cut before its end", cut, AppErrorKind::Provider, "stream read: *", {"a"}},
      {"a line over the limit", endless, AppErrorKind::Provider, "stream read: an event line passed 1 MiB", {}},
      {"a whole reply that is not JSON", PeerReply::text(200, "<html>"), AppErrorKind::Config, "chat decode: *", {}},
  };
  for (const Case& c : cases) {
    m_peer.queue("/v1/chat/completions", c.reply);
    auto answer = ask();
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().kind(), c.kind) << c.name;
    if (c.text.ends_with('*')) {
      EXPECT_TRUE(answer.error().text().starts_with(c.text.substr(0, c.text.size() - 1)))
          << c.name << ": " << answer.error().text();
      // The expected text still includes its "*", so this asks for at least two characters beyond
      // the prefix.
      EXPECT_GT(answer.error().text().size(), c.text.size()) << c.name << ": the client's description follows";
    } else {
      EXPECT_EQ(answer.error().text(), c.text) << c.name;
    }
    EXPECT_EQ(m_pieces, c.pieces) << c.name;
  }
}

TEST_F(ChatStream, AWholeJsonReplyIsOnePiece) {
  m_peer.queue("/v1/chat/completions", PeerReply::chat_completion("All at once"));
  EXPECT_EQ(ask().value(), "All at once");
  EXPECT_EQ(m_pieces, (std::vector<std::string>{"All at once"}));
  // A reply without choices is no failure. The substitute text goes to the callback too, so pieces
  // and answer agree.
  m_peer.queue("/v1/chat/completions", PeerReply::json(R"({"choices":[]})"));
  EXPECT_EQ(ask().value(), "(no answer)");
  EXPECT_EQ(m_pieces, (std::vector<std::string>{"(no answer)"}));
}

TEST_F(ChatStream, RateLimitsWaitAtMostThirtySecondsAndFourRequestsAreSent) {
  // The provider asks for 120 seconds, and the wait recorded below is cut to 30.
  m_peer.queue("/v1/chat/completions", PeerReply::rate_limited("120"));
  m_peer.queue("/v1/chat/completions", event_stream(token_event("ok")));
  EXPECT_EQ(ask().value(), "ok");
  EXPECT_EQ(m_waits, (std::vector<long>{30}));

  m_waits.clear();
  // Five refusals are queued although four are used. A fifth request would find its reply waiting,
  // so the count at the end proves that the client stopped by itself.
  for (int i = 0; i < 5; ++i) m_peer.queue("/v1/chat/completions", PeerReply::rate_limited());
  auto limited = ask();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind(), AppErrorKind::Provider);
  EXPECT_TRUE(limited.error().text().starts_with("Q&A failed: rate limited")) << limited.error().text();
  // Without a time from the provider the wait doubles: 2, 4, then 8 seconds. The fourth refusal is
  // reported without another wait.
  EXPECT_EQ(m_waits, (std::vector<long>{2, 4, 8}));
  EXPECT_EQ(m_peer.request_count(), 6u) << "two for the first call, four for the second";
}

TEST_F(ChatStream, AnUnsupportedTemperatureIsAskedOnceMoreWithoutIt) {
  // The two words sit in different fields here, message and code, and the refusal must still be
  // recognised.
  const std::string refusal = R"({"error":{"message":"temperature","code":"unsupported_value"}})";
  m_peer.queue("/v1/chat/completions", PeerReply::json(refusal, 400));
  m_peer.queue("/v1/chat/completions", event_stream(token_event("ok")));
  EXPECT_EQ(ask().value(), "ok");
  ASSERT_EQ(m_peer.request_count(), 2u);
  EXPECT_EQ(json::parse(m_peer.requests()[1].body).value().find("temperature"), nullptr);

  m_peer.queue("/v1/chat/completions", PeerReply::json(refusal, 400));
  m_peer.queue("/v1/chat/completions", PeerReply::json(refusal, 400));
  // Two requests, both refused: the second goes without a temperature, and its refusal is final.
  // The error names the status and the path.
  auto twice = ask();
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().text().starts_with("Q&A failed: the request was rejected")) << twice.error().text();
  EXPECT_NE(twice.error().text().find("(HTTP 400 from /v1/chat/completions)"), std::string::npos);
  EXPECT_EQ(m_peer.request_count(), 4u);
}

TEST_F(ChatStream, TheUrlTokenLimitNameAndKeyFollowTheTarget) {
  // The trailing slashes must be dropped before the path is appended. The host is still loopback
  // and "openai.com" is just a part of the path, but that is enough to switch the name of the
  // token limit to max_completion_tokens.
  m_target.base_url = m_peer.origin() + "/openai.com/v1///";
  m_target.api_key = vault::SecretText("k");
  m_peer.queue("/openai.com/v1/chat/completions", event_stream(token_event("ok")));
  EXPECT_EQ(ask().value(), "ok");
  const auto request = m_peer.requests().at(0);
  EXPECT_EQ(request.target, "/openai.com/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer k");
  const json::Value body = json::parse(request.body).value();
  EXPECT_EQ(body.find("max_completion_tokens")->as_u64(), 4096u);
  EXPECT_EQ(body.find("max_tokens"), nullptr);
}

TEST_F(ChatStream, TheGatewayGetsNoModelAndAnthropicAndTheBuiltInModelAreRefused) {
  const std::string path(tavik::testing::GATEWAY_CHAT_PATH);
  m_target.kind = ProviderKind::TavikGateway;
  m_target.gateway = summarize::GatewayAccount{m_peer.origin() + path, crypto::SecretBytes{'g', 'k'}};
  m_peer.queue(path, event_stream(token_event("hi")));
  EXPECT_EQ(ask().value(), "hi");
  const auto request = m_peer.requests().at(0);
  EXPECT_EQ(request.header("authorization"), "Bearer gk");
  // The same body as for other providers, except that there is no model field.
  EXPECT_EQ(request.body,
            R"({"max_tokens":4096,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],)"
            R"("stream":true,"temperature":0.2})");

  // Both kinds are turned down before anything is sent, so the request count below stays at the
  // gateway's single one.
  for (const auto& [kind, text] : {std::pair{ProviderKind::Anthropic, "anthropic does not support streaming"},
                                   std::pair{ProviderKind::Local, "local does not support streaming"}}) {
    m_target.kind = kind;
    auto refused = ask();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppErrorKind::Config);
    EXPECT_EQ(refused.error().text(), text);
  }
  EXPECT_EQ(m_peer.request_count(), 1u);
}

TEST_F(ChatStream, AnUnreachableProviderNamesTheLabel) {
  // Port 1 on loopback normally has no listener, so the connection is refused quickly and no
  // outside network is needed.
  m_target.base_url = "http://127.0.0.1:1/v1";
  auto answer = ask();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().starts_with("Q&A failed: couldn't reach the AI provider. ")) << answer.error().text();
}

}  // namespace
}  // namespace tavik::assistants
