#pragma once
// The in-meeting assistant conversation of one session as the page receives
// it, and the page's answers that may be null: the recording snapshot when
// no recording runs and an analysis that was never run.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/recording/recording_snapshot.h"
#include "tavik/summarize/chapters.h"

namespace tavik::commands {

// One message of the conversation ("struct ChatMsg (with 4 elements)"):
// `role` and `content` required; `ts` 0 and `context` none when absent (the
// array form may stop after `content`); unknown keys skipped.
struct ChatMsg {
  std::string role;  // "user" or "assistant"; free text to the reader
  std::string content;
  std::uint64_t ts = 0;                // unix milliseconds at which it was added; null refused
  std::optional<std::string> context;  // left out entirely when none
  bool operator==(const ChatMsg&) const = default;
};

// call-chat.json ("struct CallChat (with 3 elements)"): `messages`
// required, the cursor 0 and the flag false when absent (null refused).
struct CallChat {
  std::vector<ChatMsg> messages;  // oldest first
  std::uint32_t transcript_cursor_ms = 0;
  bool transcript_seeded = false;
  bool operator==(const CallChat&) const = default;
};

const json::Record<ChatMsg>& json_record(json::Tag<ChatMsg>);
const json::Record<CallChat>& json_record(json::Tag<CallChat>);

// One message, and the list under "messages", at the reader's position.
json::Result<ChatMsg> deserialize_chat_msg(json::Reader& reader);
json::Result<std::vector<ChatMsg>> deserialize_chat_msg_list(json::Reader& reader);

// The answer of live_chat_load.
json::Result<std::string> serialize_call_chat(const CallChat& chat);

// The answer of recording_snapshot and the payload of "recording:snapshot":
// null when there is no recording to describe.
json::Result<std::string> serialize_recording_snapshot_view(
    const std::optional<recording::RecordingSnapshot>& snapshot);

// The answer of run_analysis and analysis_load: null when the session holds
// no analysis for the prompt.
json::Result<std::string> serialize_analysis_view(const std::optional<summarize::AnalysisResult>& analysis);

}  // namespace tavik::commands
