/*
 * Decides whether a dispatched call may go on to its command body, using one table that ties
 * command names to session actions. The gate from session_call_gate asks gated_call for the action
 * and session id, reads that session's state and turns a refusal into a Config error. When any of
 * these steps finds nothing, the gate answers none and the call proceeds. The name lookups walk
 * the same table, so a new row reaches them as well.
 */
#include "session_gate.h"

#include <string>
#include <vector>

#include "tavik/finalize/finalize_app.h"
#include "tavik/recording_control/session_state.h"

namespace tavik::shell {
namespace {

using recording_control::SessionAction;

// Where a command's arguments name its session.
enum class IdAt : std::uint8_t { SessionIdArg, Request };

// The name is a view, so it must point at text that outlives the table, as the string literals
// below do.
struct GatedCommand {
  std::string_view name;
  SessionAction action;
  IdAt at;
};

// Names match exactly and the first match wins, so a name belongs here once, while an action may
// repeat: "transcribe" and "dedup" both answer as RegenTranscript. The last column must fit the
// command's arguments, because it selects between reading "sessionId" and reading "req".
constexpr GatedCommand GATED[] = {
    {"summary_save_edit", SessionAction::EditSummary, IdAt::SessionIdArg},
    {"summary_regenerate", SessionAction::GenerateSummary, IdAt::SessionIdArg},
    {"transcribe", SessionAction::RegenTranscript, IdAt::Request},
    {"dedup", SessionAction::RegenTranscript, IdAt::Request},
    {"mark_session_complete", SessionAction::RegenTranscript, IdAt::SessionIdArg},
    {"polish", SessionAction::PolishTranscript, IdAt::Request},
    {"repair_session", SessionAction::RepairSession, IdAt::SessionIdArg},
    {"split_session_at", SessionAction::SplitSession, IdAt::SessionIdArg},
    {"truncate_session_after", SessionAction::TruncateSession, IdAt::SessionIdArg},
    {"integration_push", SessionAction::SendTo, IdAt::SessionIdArg},
    {"session_export_md", SessionAction::ExportMarkdown, IdAt::SessionIdArg},
    {"export_session_audio", SessionAction::ExportAudio, IdAt::SessionIdArg},
    {"extract_session_chapters", SessionAction::ExtractChapters, IdAt::Request},
    {"diarize_session", SessionAction::GroupVoices, IdAt::SessionIdArg},
    {"live_chat_send_stream", SessionAction::Chat, IdAt::Request},
    {"recording_finalize_and_summarize", SessionAction::Finalize, IdAt::Request},
    {"recording_resume_finalize", SessionAction::ResumeFinalize, IdAt::Request},
    {"retry_finalize", SessionAction::RetryFinalize, IdAt::SessionIdArg},
    {"live_chat_delete", SessionAction::DeleteChat, IdAt::SessionIdArg},
    {"delete_session", SessionAction::DeleteRecording, IdAt::SessionIdArg},
};

// The request's session id: its first field in the array form. A request
// that does not name one as text is left to the command's own reading.
std::optional<std::string> request_session_id(const json::Value& request) {
  // Points into the request and stays null when no id is found; the text is copied out on return.
  const json::Value* id = nullptr;
  if (request.is_object()) {
    id = request.find("session_id");
  } else if (request.is_array() && !request.as_array().empty()) {
    // For ["abc", 1] this is "abc". An empty array never gets here, since front() needs an
    // element.
    id = &request.as_array().front();
  }
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->as_string();
}

}  // namespace

std::optional<GatedCall> gated_call(const CommandContext& ctx) {
  for (const GatedCommand& command : GATED) {
    if (command.name != ctx.command) continue;
    if (command.at == IdAt::SessionIdArg) return GatedCall{command.action, ctx.args.string("sessionId")};
    auto id = request_session_id(ctx.args.object("req"));
    // None here looks the same to the gate as a command missing from the table, so the call is let
    // through.
    if (!id) return std::nullopt;
    return GatedCall{command.action, std::move(*id)};
  }
  return std::nullopt;
}

std::optional<recording_control::SessionAction> gated_action(std::string_view command) {
  for (const GatedCommand& gated : GATED) {
    if (gated.name == command) return gated.action;
  }
  return std::nullopt;
}

std::vector<std::string_view> gated_command_names() {
  std::vector<std::string_view> names;
  for (const GatedCommand& command : GATED) names.push_back(command.name);
  return names;
}

Dispatcher::CallGate session_call_gate(std::shared_ptr<const finalize::FinalizeApp> app) {
  // The closure shares ownership of the app, so the app lives at least as long as the gate.
  return [app = std::move(app)](const CommandContext& ctx) -> std::optional<CommandError> {
    const auto call = gated_call(ctx);
    if (!call) return std::nullopt;
    const auto state = recording_control::read_session_state(*app, call->session_id);
    if (!state) return std::nullopt;
    const auto refusal = recording_control::session_action_refusal(*state, call->action);
    if (!refusal) return std::nullopt;
    return CommandError(foundation::AppError::config(std::string(*refusal)));
  };
}

}  // namespace tavik::shell
