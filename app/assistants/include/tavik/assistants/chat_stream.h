#pragma once
// One streamed chat turn for library Q&A and the in-meeting chat: the
// system prompt and the conversation go to the chosen provider with
// streaming on, every text piece reaches `on_token` as soon as its event
// line is complete, and the whole answer comes back at the end.
//
//   auto answer = assistants::llm_chat_stream(env, system, turns, "Q&A", provider,
//                                             [&](std::string_view piece) { channel.send(piece); }, 4096);
//
// OpenAI-compatible providers and the cloud gateway stream; Anthropic and
// the built-in model are refused (callers use chat_complete for them). A
// provider answering with a plain JSON document gives its whole answer as
// one piece.
//
// Thread contract: blocks the calling thread for the whole turn, 429 waits
// included: call it from the shell's task pool, never from the UI thread.
// `on_token` runs on the calling thread, in stream order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/assistants/chat_client.h"
#include "tavik/assistants/provider_resolution.h"

namespace tavik::assistants {

// Receives one text piece of the answer.
using TokenSink = std::function<void(std::string_view piece)>;

// One streamed request's whole exchange, head to last byte.
inline constexpr std::chrono::seconds STREAM_TIME_LIMIT{300};
// The longest event line kept while waiting for its line feed.
inline constexpr std::size_t STREAM_MAX_LINE_BYTES = std::size_t{1} << 20;

// Anthropic and the built-in model answer through chat_complete: their
// answer reaches the page as one piece.
inline bool answers_in_one_piece(ProviderKind kind) {
  return kind == ProviderKind::Anthropic || kind == ProviderKind::Local;
}

AppResult<std::string> llm_chat_stream(const AiEnv& env, std::string_view system, const std::vector<ChatTurn>& messages,
                                       std::string_view label, const ChatProvider& target, const TokenSink& on_token,
                                       std::uint32_t max_tokens);

}  // namespace tavik::assistants
