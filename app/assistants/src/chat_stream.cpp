/*
 * Streams one chat turn: each token goes to the caller's sink as it arrives, and the joined answer
 * is returned at the end. llm_chat_stream prepares the request and passes the response pieces to a
 * ReplyReader, which cuts them into lines and acts on the chunks parsed from them. A server that
 * answers with plain JSON instead has its body collected, and the sink gets the answer as one
 * token. After the exchange the reader's state is looked at before the transport's result, because
 * the reader can stop the exchange itself.
 */
#include "tavik/assistants/chat_stream.h"

#include <algorithm>
#include <optional>

#include "chat_request_parts.h"
#include "tavik/base/utf8.h"
#include "tavik/json/json.h"
#include "tavik/providers_http/provider_kind.h"
#include "tavik/summarize/chat_transport.h"
#include "tavik/summarize/openai_backend.h"

namespace tavik::assistants {

namespace {

// OpenAI's own API takes the token limit as max_completion_tokens; any base
// URL holding its domain name is taken to be it.
constexpr std::string_view OPENAI_DOMAIN = "openai.com";

bool is_event_stream(const http_client::ResponseHead& head) {
  const auto type = head.header("content-type");
  if (!type) return false;
  // A header value with a control or non-ASCII byte is not taken for an event stream. The
  // parameter is unsigned so that bytes from 0x80 up don't compare as negative numbers.
  const bool visible = std::ranges::all_of(*type, [](unsigned char c) { return (c > 0x20 && c < 0x7f) || c == ' ' || c == '\t'; });
  // A part match, so a charset behind the type does no harm. Upper and lower case count as
  // different.
  return visible && type->find("text/event-stream") != std::string_view::npos;
}

// What the body sink has seen of one answer: the event lines of a stream,
// or the collected document of a plain JSON answer.
class ReplyReader {
 public:
  ReplyReader(const TokenSink& on_token) : m_on_token(on_token) {}

  // False stops the exchange: the stream is over or has failed.
  bool feed(const http_client::ResponseHead& head, std::string_view piece) {
    // Decided once, by the head that comes with the first piece, and kept for all later pieces.
    if (!m_streamed) m_streamed = is_event_stream(head);
    if (!*m_streamed) return collect(piece);
    // Lines are split on raw bytes (a line feed is never part of a longer
    // UTF-8 sequence), so a character split across two pieces arrives whole.
    while (!piece.empty()) {
      const auto feed = piece.find('\n');
      const std::string_view part = piece.substr(0, feed);
      // Checked before the append, so the held line never grows past the limit, even if no line
      // feed ever comes. A line of exactly the limit passes. The shift by 20 turns bytes into MiB
      // for the message.
      if (m_line.size() + part.size() > STREAM_MAX_LINE_BYTES) {
        m_outcome = AppError::provider("stream read: an event line passed " +
                                       std::to_string(STREAM_MAX_LINE_BYTES >> 20) + " MiB");
        return false;
      }
      m_line.append(part);
      // The piece ended inside a line: its bytes wait in m_line for the next piece.
      if (feed == std::string_view::npos) break;
      piece.remove_prefix(feed + 1);
      if (!take_line()) return false;
    }
    return true;
  }

  bool streamed() const { return m_streamed.value_or(false); }
  // True only after a failure. The end marker sets m_done and leaves m_outcome empty, so a caller
  // has to ask done() as well.
  bool finished() const { return m_outcome.has_value(); }
  // The stream's end marker or error, once seen.
  AppResult<std::string> outcome() {
    // An error wins over text already received, though the sink has seen those tokens. Without an
    // error the answer is moved out, so this is to be called once.
    if (m_outcome) return std::unexpected(*m_outcome);
    return std::move(m_answer);
  }
  bool done() const { return m_done; }
  std::string& answer() { return m_answer; }
  const std::string& document() const { return m_document; }
  bool document_too_large() const { return m_too_large; }

 private:
  bool collect(std::string_view piece) {
    // Checked before the append, so a document of exactly the limit is still accepted. Returning
    // false stops the exchange, and m_too_large tells the caller why.
    if (m_document.size() + piece.size() > http_client::DEFAULT_MAX_BODY_BYTES) {
      m_too_large = true;
      return false;
    }
    m_document.append(piece);
    return true;
  }

  // One complete line; false when it ends the answer.
  bool take_line() {
    std::string line = base::utf8_lossy(m_line);
    // Cleared before the line is parsed, so the next line starts empty whichever way this one
    // returns.
    m_line.clear();
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Blank separator lines and other event fields are passed over. Each data line is parsed on
    // its own, and the space that may follow the 5 characters of "data:" is trimmed by
    // parse_stream_chunk.
    if (!line.starts_with("data:")) return true;
    StreamChunk chunk = parse_stream_chunk(std::string_view(line).substr(5));
    switch (chunk.kind) {
      case StreamChunk::Kind::Token:
        m_on_token(chunk.text);
        m_answer += chunk.text;
        return true;
      case StreamChunk::Kind::Skip: return true;
      case StreamChunk::Kind::Done: m_done = true; return false;
      case StreamChunk::Kind::Error: m_outcome = AppError::provider(std::move(chunk.text)); return false;
    }
    return true;
  }

  // A reference, not a copy: the sink must outlive the reader.
  const TokenSink& m_on_token;
  // Empty until the first piece has arrived.
  std::optional<bool> m_streamed;
  std::string m_line;  // bytes of the unfinished line
  std::string m_answer;
  std::string m_document;
  bool m_too_large = false;
  bool m_done = false;
  std::optional<AppError> m_outcome;
};

// A transport error that carries a head with status 200 to 299 came after the server had begun a
// good answer. It is reported as a failed stream read, not as a provider that couldn't be reached.
bool broke_off_in_body(const summarize::HttpError& failure) {
  const auto* transport = std::get_if<summarize::HttpError::Transport>(&failure.kind);
  return transport != nullptr && transport->error.head && transport->error.head->status >= 200 &&
         transport->error.head->status <= 299;
}

struct PreparedRequest {
  std::string url;
  json::Object body;
  std::vector<http_client::Header> headers;
};

PreparedRequest prepare(const ChatProvider& target, std::string_view system, const std::vector<ChatTurn>& messages,
                        std::uint32_t max_tokens) {
  PreparedRequest prepared;
  // The body stays a JSON object, not text, so that the temperature can still be erased for a
  // second pass.
  prepared.body = json::Object{{"messages", build_chat_messages(system, messages, true)},
                               {"stream", true},
                               {"temperature", chat_request::TEMPERATURE}};
  if (target.kind == ProviderKind::TavikGateway) {
    const summarize::GatewayAccount account = target.gateway.value_or(summarize::GatewayAccount{});
    prepared.url = account.chat_url;
    prepared.body.emplace("max_tokens", std::uint64_t{max_tokens});
    if (account.bearer_token) {
      const auto& token = *account.bearer_token;
      prepared.headers.emplace_back(
          "Authorization", "Bearer " + std::string(reinterpret_cast<const char*>(token.data()), token.size()), true);
    }
    return prepared;
  }
  // Trailing slashes are cut first, so a base URL ending in "/v1/" and one ending in "/v1" give
  // the same address.
  prepared.url = std::string(http_client::without_trailing_slashes(target.base_url)) + "/chat/completions";
  prepared.body.emplace("model", target.model);
  const bool openai_host = target.base_url.find(OPENAI_DOMAIN) != std::string::npos;
  prepared.body.emplace(openai_host ? "max_completion_tokens" : "max_tokens", std::uint64_t{max_tokens});
  if (target.api_key) {
    prepared.headers.emplace_back("Authorization", "Bearer " + std::string(target.api_key->reveal()), true);
  }
  return prepared;
}

summarize::ChatTransport stream_transport(const AiEnv& env) {
  summarize::ChatTransport base = env.transport();
  http_client::ClientOptions options = base.client.options();
  // Replaces the limits as a whole: the total is set for streams, and the other limits fall back
  // to their defaults instead of those of the base client.
  options.limits = http_client::TimeLimits{.total = STREAM_TIME_LIMIT};
  return summarize::ChatTransport{http_client::HttpClient(std::move(options)), std::move(base.sleep)};
}

}  // namespace

AppResult<std::string> llm_chat_stream(const AiEnv& env, std::string_view system, const std::vector<ChatTurn>& messages,
                                       std::string_view label, const ChatProvider& target, const TokenSink& on_token,
                                       std::uint32_t max_tokens) {
  if (target.kind == ProviderKind::Anthropic || target.kind == ProviderKind::Local) {
    return std::unexpected(AppError::config(std::string(providers_http::provider_kind_name(target.kind)) +
                                            " does not support streaming"));
  }
  const summarize::ChatTransport transport = stream_transport(env);
  const bool gateway = target.kind == ProviderKind::TavikGateway;
  PreparedRequest prepared = prepare(target, system, messages, max_tokens);

  // Runs at most twice: only the refused temperature in the first pass leads to another round, and
  // every other path returns.
  for (int pass = 1;; ++pass) {
    const std::string body = chat_request::compact(prepared.body);
    const summarize::ChatRequestBuilder build = [&]() -> std::expected<http_client::Request, http_client::Error> {
      http_client::Request request{.method = http_client::Method::Post, .url = prepared.url, .headers = prepared.headers,
                                   .body = body};
      // Added to the request's own copy of the headers, so calling the builder again doesn't add
      // it twice.
      request.headers.emplace_back("Content-Type", "application/json");
      return request;
    };
    // Each attempt reads its own answer.
    std::optional<ReplyReader> reader;
    auto sent = summarize::stream_chat_json(label, build, transport,
                                            [&](const http_client::ResponseHead& head, std::string_view piece) {
                                              // Created by the first piece, so an empty `reader`
                                              // afterwards means that no piece of the body was
                                              // delivered.
                                              if (!reader) reader.emplace(on_token);
                                              return reader->feed(head, piece);
                                            });
    // Must come before the test of `sent`: feed() returns false at the end marker too, and a
    // stopped exchange may come back as an error although the answer is complete.
    if (reader && (reader->finished() || reader->done())) return reader->outcome();
    if (!sent) {
      // Here too the reader ended the exchange itself, so its own reason is reported in place of
      // the transport's.
      if (reader && reader->document_too_large()) {
        return std::unexpected(AppError::config("chat decode: the reply passed " +
                                                std::to_string(http_client::DEFAULT_MAX_BODY_BYTES >> 20) + " MiB"));
      }
      if (broke_off_in_body(sent.error())) {
        const auto& transport_error = std::get<summarize::HttpError::Transport>(sent.error().kind);
        return std::unexpected(AppError::provider("stream read: " + transport_error.error.to_string()));
      }
      if (pass == 1 && chat_request::temperature_refused(sent.error())) {
        // Some models take only their default temperature; asked once more
        // without one.
        prepared.body.erase("temperature");
        continue;
      }
      return std::unexpected(map_qa_error(gateway, label, sent.error()));
    }
    // An event stream that ended without a byte is an empty answer.
    if (!reader && is_event_stream(*sent)) return std::string();
    // A stream that closes without the end marker still counts as an answer, made of the tokens
    // received so far.
    if (reader && reader->streamed()) return std::move(reader->answer());
    // Without a reader the document is empty, which is not valid JSON, so the parse below reports
    // a decode error.
    const std::string document = reader ? reader->document() : std::string();
    auto reply = json::parse(document);
    if (!reply) return std::unexpected(AppError::config("chat decode: " + reply.error().to_string()));
    std::string answer = chat_reply_text(*reply);
    // The sink gets the whole text in one call, so a caller that only watches tokens sees the same
    // answer as the returned one.
    on_token(answer);
    return answer;
  }
}

}  // namespace tavik::assistants
