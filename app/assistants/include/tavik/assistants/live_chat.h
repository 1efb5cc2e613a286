#pragma once
// The in-meeting chat: questions about one meeting, asked while it records
// and afterwards, answered by the user's language model from the meeting's
// transcript and the conversation so far. The conversation lives in the
// session folder as call-chat.json, replaced whole (atomically) on every
// exchange.
//
// A send reads the conversation to build its request, then, holding the
// session folder's path lock, reads it again and appends its two messages
// to what it finds, so two sends that overlap both keep their exchange.
// A call-chat.json that does not parse is set aside as
// call-chat.json.corrupt-<unix seconds> and the chat starts anew.
//
// Thread contract: live_chat_send, live_chat_load and live_chat_delete
// block on file work (and the send on the model): never the UI thread.
// The prompt and window functions are pure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/assistants/chat_stream.h"
#include "tavik/commands/live_chat_records.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/record.h"
#include "tavik/summarize/meeting_input.h"

namespace tavik::assistants {

inline constexpr std::uint32_t LIVE_CHAT_MAX_TOKENS = 2048;
inline constexpr std::string_view SHORTENED_CONTEXT_HEADER =
    "[Most recent part of the meeting transcript; the earlier part was left out to fit the model's context]:";

struct LiveChatSendRequest {
  std::string session_id;
  std::string user_text;
  std::string transcript_tail;
  std::uint32_t tail_end_ms = 0;
  std::optional<ProviderKind> provider;  // none: this machine's active provider
};
const json::Record<LiveChatSendRequest>& json_record(json::Tag<LiveChatSendRequest>);
// The error is the detail of an argument error.
std::expected<LiveChatSendRequest, std::string> read_live_chat_send_request(const json::Value& value);

struct LiveChatSendResponse {
  std::string reply;
  commands::CallChat chat;
};
const json::Record<LiveChatSendResponse>& json_record(json::Tag<LiveChatSendResponse>);
std::string serialize_live_chat_send_response(const LiveChatSendResponse& response);

// <profile>/sessions/<id>/call-chat.json; Config "invalid session id" for
// an empty id, one starting with a full stop or holding a slash or
// backslash.
AppResult<std::filesystem::path> call_chat_path(const foundation::AppState& state, std::string_view session_id);

// The stored conversation; the empty one when there is no file, or when the
// file did not parse (it is then set aside). Config "read call-chat: ..."
// when it cannot be read.
AppResult<commands::CallChat> read_call_chat(const foundation::AppState& state, std::string_view session_id);

std::vector<summarize::MeetingTag> live_chat_tag_directives(const foundation::AppState& state,
                                                            std::string_view session_id);
std::string live_chat_system_prompt(const std::vector<summarize::MeetingTag>& directives);

struct ContextBlock {
  std::optional<std::string> context;
  bool seeded = false;
};
// The new tail, else the saved transcript once per conversation, else none.
ContextBlock live_chat_context_block(std::string_view trimmed_tail, bool seeded,
                                     const std::optional<std::string>& saved_transcript);

// What the request's messages may spend for a context window (none: no
// limit), after the reply's reserve and the system prompt.
std::uint64_t live_chat_budget(std::uint32_t context_tokens, std::string_view system);
// The newest messages that fit the window, oldest first, starting with a
// user message; the newest always goes, its context cut to the latest
// transcript lines (or left out) when it does not fit.
std::vector<ChatTurn> live_chat_history_window(const std::vector<commands::ChatMsg>& messages, std::string_view system,
                                               std::optional<std::uint32_t> context_tokens);
std::vector<ChatTurn> live_chat_request_messages(const std::vector<commands::ChatMsg>& messages);

AppResult<LiveChatSendResponse> live_chat_send(const AiEnv& env, const LiveChatSendRequest& request,
                                               const TokenSink& on_token);
AppResult<commands::CallChat> live_chat_load(const AiEnv& env, std::string_view session_id);
AppResult<void> live_chat_delete(const foundation::AppState& state, std::string_view session_id);

}  // namespace tavik::assistants
