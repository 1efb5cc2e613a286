/*
 * Defines the JSON form of chat messages and of a call's chat, and wraps the generic reader and
 * writer in plain functions for these types. The two tables are static and shared by the calls
 * that need them, and the serializers write compact text.
 */
#include "tavik/commands/live_chat_records.h"

namespace tavik::commands {

// Role and content carry no default, so a message needs both, while ts and context may be left
// out. Context is also left out on writing when it holds no value.
const json::Record<ChatMsg>& json_record(json::Tag<ChatMsg>) {
  static const json::Record<ChatMsg> record("ChatMsg",
                                            {
                                                json::field<&ChatMsg::role>("role"),
                                                json::field<&ChatMsg::content>("content"),
                                                json::field<&ChatMsg::ts>("ts").defaulted(),
                                                json::field<&ChatMsg::context>("context").defaulted().omit_none(),
                                            });
  return record;
}

// Only messages is required; a chat stored with no transcript cursor or seeded flag still reads,
// with defaults for both.
const json::Record<CallChat>& json_record(json::Tag<CallChat>) {
  static const json::Record<CallChat> record(
      "CallChat", {
                      json::field<&CallChat::messages>("messages"),
                      json::field<&CallChat::transcript_cursor_ms>("transcript_cursor_ms").defaulted(),
                      json::field<&CallChat::transcript_seeded>("transcript_seeded").defaulted(),
                  });
  return record;
}

json::Result<ChatMsg> deserialize_chat_msg(json::Reader& reader) { return json::read_from<ChatMsg>(reader); }

json::Result<std::vector<ChatMsg>> deserialize_chat_msg_list(json::Reader& reader) {
  return json::read_from<std::vector<ChatMsg>>(reader);
}

json::Result<std::string> serialize_call_chat(const CallChat& chat) { return json::write(chat, json::Style::Compact); }

json::Result<std::string> serialize_recording_snapshot_view(
    const std::optional<recording::RecordingSnapshot>& snapshot) {
  // The optional goes to the writer whole, so having no snapshot is ordinary input here and not an
  // error.
  return json::write(snapshot, json::Style::Compact);
}

json::Result<std::string> serialize_analysis_view(const std::optional<summarize::AnalysisResult>& analysis) {
  return json::write(analysis, json::Style::Compact);
}

}  // namespace tavik::commands
