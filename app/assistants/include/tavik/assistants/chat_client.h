#pragma once
// One non-streaming chat completion for library Q&A and the in-meeting
// chat: a system prompt and a few chat turns to the chosen provider, one
// reply text back, and the error texts the user sees. Also the pieces the
// streaming chat call shares: the messages array, the reply text of a
// chat-completions reply, and the reading of one server-sent event.
//
// Thread contract: chat_complete blocks the calling worker thread for the
// whole exchange (the 429 waits included); the rest is pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/assistants/provider_resolution.h"
#include "tavik/json/value.h"
#include "tavik/summarize/chat_transport.h"

namespace tavik::assistants {

inline constexpr std::string_view NO_ANSWER = "(no answer)";

struct ChatTurn {
  std::string role;  // "user" or "assistant"
  std::string content;
};

json::Value build_chat_messages(std::string_view system, const std::vector<ChatTurn>& turns, bool with_system);
// choices[0].message.content when it is a string, else "(no answer)".
std::string chat_reply_text(const json::Value& reply);

struct StreamChunk {
  enum class Kind : std::uint8_t { Token, Done, Error, Skip };
  Kind kind = Kind::Skip;
  std::string text;  // the fragment (Token) or the message (Error)
  bool operator==(const StreamChunk&) const = default;
};
// The text after "data:" of one event line.
StreamChunk parse_stream_chunk(std::string_view data);

// A failed exchange as the user reads it (Provider, "<label> failed: ...").
AppError map_qa_error(bool gateway, std::string_view label, const summarize::HttpError& failure);

AppResult<std::string> chat_complete(const AiEnv& env, const ChatProvider& provider, std::string_view system,
                                     const std::vector<ChatTurn>& turns, std::string_view label,
                                     std::uint32_t max_tokens);

}  // namespace tavik::assistants
