#include "tavik/commands/status_records.h"

#include "tavik/base/utf8.h"
#include "tavik/embeddings/sentence_embedder.h"

namespace tavik::commands {

McpStatus make_mcp_status(bool enabled, bool running, std::uint16_t port, std::string token) {
  McpStatus status;
  status.enabled = enabled;
  status.running = running;
  status.port = port;
  status.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  if (!token.empty()) {
    status.claude_command = "claude mcp add --transport http tavik " + status.endpoint +
                            " --header \"Authorization: Bearer " + token + "\"";
  }
  status.token = std::move(token);
  return status;
}

const json::Record<McpStatus>& json_record(json::Tag<McpStatus>) {
  static const json::Record<McpStatus> record("McpStatus", {
                                                               json::field<&McpStatus::enabled>("enabled"),
                                                               json::field<&McpStatus::running>("running"),
                                                               json::field<&McpStatus::port>("port"),
                                                               json::field<&McpStatus::token>("token"),
                                                               json::field<&McpStatus::endpoint>("endpoint"),
                                                               json::field<&McpStatus::claude_command>(
                                                                   "claude_command"),
                                                           });
  return record;
}

const json::Record<BuiltinAiPlan>& json_record(json::Tag<BuiltinAiPlan>) {
  static const json::Record<BuiltinAiPlan> record = json::Record<BuiltinAiPlan>::variant(
      "AiPlan", "Builtin",
      {json::field<&BuiltinAiPlan::capability>("capability"), json::field<&BuiltinAiPlan::installed>("installed")});
  return record;
}

const json::Record<NoAiPlan>& json_record(json::Tag<NoAiPlan>) {
  static const json::Record<NoAiPlan> record =
      json::Record<NoAiPlan>::variant("AiPlan", "None", {json::field<&NoAiPlan::reason>("reason")});
  return record;
}

const json::TaggedEnum<AiPlan>& json_tagged(json::Tag<AiPlan>) {
  static const json::TaggedEnum<AiPlan> table(
      "AiPlan", "kind", {json::tagged<BuiltinAiPlan>("builtin"), json::tagged<NoAiPlan>("none")});
  return table;
}

const json::Record<TranscriptionPlan>& json_record(json::Tag<TranscriptionPlan>) {
  static const json::Record<TranscriptionPlan> record(
      "TranscriptionPlan",
      {json::field<&TranscriptionPlan::engine>("engine"), json::field<&TranscriptionPlan::installed>("installed"),
       json::field<&TranscriptionPlan::model>("model")});
  return record;
}

const json::Record<SetupStatus>& json_record(json::Tag<SetupStatus>) {
  static const json::Record<SetupStatus> record("SetupStatus",
                                                {
                                                    json::field<&SetupStatus::ai>("ai"),
                                                    json::field<&SetupStatus::transcription>("transcription"),
                                                    json::field<&SetupStatus::profile_dir>("profile_dir"),
                                                });
  return record;
}

const json::Record<FinalizeCompleted>& json_record(json::Tag<FinalizeCompleted>) {
  static const json::Record<FinalizeCompleted> record = json::Record<FinalizeCompleted>::variant(
      "FinalizeOutcome", "Completed", {json::field<&FinalizeCompleted::summary>("summary")});
  return record;
}

const json::Record<FinalizeNeedsLabels>& json_record(json::Tag<FinalizeNeedsLabels>) {
  static const json::Record<FinalizeNeedsLabels> record = json::Record<FinalizeNeedsLabels>::variant(
      "FinalizeOutcome", "NeedsLabels", {json::field<&FinalizeNeedsLabels::clusters>("clusters")});
  return record;
}

const json::TaggedEnum<FinalizeOutcome>& json_tagged(json::Tag<FinalizeOutcome>) {
  static const json::TaggedEnum<FinalizeOutcome> table(
      "FinalizeOutcome", "status",
      {json::tagged<FinalizeCompleted>("completed"), json::tagged<FinalizeNeedsLabels>("needs_labels")});
  return table;
}

const json::Record<VoiceModelStatus>& json_record(json::Tag<VoiceModelStatus>) {
  static const json::Record<VoiceModelStatus> record("VoiceModelStatus",
                                                     {
                                                         json::field<&VoiceModelStatus::state>("state"),
                                                         json::field<&VoiceModelStatus::path>("path"),
                                                         json::field<&VoiceModelStatus::error>("error"),
                                                     });
  return record;
}

json::Result<std::string> serialize_mcp_status(const McpStatus& status) {
  return json::write(status, json::Style::Compact);
}

json::Result<std::string> serialize_setup_status(const SetupStatus& status) {
  return json::write(status, json::Style::Compact);
}

json::Result<std::string> serialize_finalize_outcome(const FinalizeOutcome& outcome) {
  return json::write(outcome, json::Style::Compact);
}

VoiceModelStatus voice_model_status_body(const std::filesystem::path& folder) {
  voiceprints::VoiceModelCheck check = voiceprints::voice_model_check(folder);
  return VoiceModelStatus{check.state, base::utf8_lossy(check.path.native()), std::move(check.error)};
}

json::Result<std::string> serialize_voice_model_status(const VoiceModelStatus& status) {
  return json::write(status, json::Style::Compact);
}

VoiceModelStatus embedding_model_status_body(const std::filesystem::path& folder) {
  for (const char* name : {"model.onnx", "tokenizer.json"}) {
    const std::filesystem::path path = folder / name;
    auto checked = embeddings::require_model_file(path, "");
    if (checked) continue;
    const std::string shown = base::utf8_lossy(path.native());
    if (checked.error().kind() == embeddings::EmbedErrorKind::ModelMissing) {
      return VoiceModelStatus{VoiceModelState::Missing, shown, std::nullopt};
    }
    // The check's text is "{path}: {the system's text}".
    std::string error = checked.error().text();
    if (error.starts_with(path.string() + ": ")) error.erase(0, path.string().size() + 2);
    return VoiceModelStatus{VoiceModelState::Unreadable, shown, std::move(error)};
  }
  return VoiceModelStatus{VoiceModelState::Ready, base::utf8_lossy((folder / "model.onnx").native()), std::nullopt};
}

VoiceModelStatus diarizer_model_status_body(const std::filesystem::path& folder, bool files_present) {
  return VoiceModelStatus{files_present ? VoiceModelState::Ready : VoiceModelState::Missing,
                          base::utf8_lossy(folder.native()), std::nullopt};
}

}  // namespace tavik::commands
