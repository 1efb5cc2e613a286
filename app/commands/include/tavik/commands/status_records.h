#pragma once
// Status records that commands answer the page with: the local MCP server,
// the first-run setup plan, the end of a finalize-and-summarize run and the
// voiceprint models' readiness. Each is one
// compact object with every member present; an absent value is null and an
// empty text "".
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/providers_http/builtin_probe.h"
#include "tavik/summarize/session_summary.h"
#include "tavik/voiceprints/voice_model_check.h"

namespace tavik::commands {

// The state of the local MCP server.
struct McpStatus {
  bool enabled = false;  // this machine's mcp_enabled
  bool running = false;  // a server is running
  std::uint16_t port = 0;
  std::string token;           // "" when MCP is disabled or the vault is locked
  std::string endpoint;        // "http://127.0.0.1:{port}/mcp", also when not running
  std::string claude_command;  // "" when token is ""
  bool operator==(const McpStatus&) const = default;
};

// Fills the endpoint and the ready-made registration command from the port
// and the token.
McpStatus make_mcp_status(bool enabled, bool running, std::uint16_t port, std::string token);

// The built-in model can run here; `installed` tells whether its files are
// present.
struct BuiltinAiPlan {
  providers_http::BuiltinCapability capability = providers_http::BuiltinCapability::Fast;
  bool installed = false;
  bool operator==(const BuiltinAiPlan&) const = default;
};
// No built-in model on this machine.
struct NoAiPlan {
  std::string reason = "needs a graphics card with 6 GB of memory or more";
  bool operator==(const NoAiPlan&) const = default;
};
// Tagged by "kind": "builtin" or "none".
using AiPlan = std::variant<BuiltinAiPlan, NoAiPlan>;

struct TranscriptionPlan {
  std::string engine = "nemotron";  // "nemotron" or "whisper"
  bool installed = false;           // the speech model is present
  // The catalogue id of the speech model the plan sets up.
  std::string model = "nemotron-speech-streaming-en-0.6b-560ms-int8";
  bool operator==(const TranscriptionPlan&) const = default;
};

// What the first-run setup will use.
struct SetupStatus {
  AiPlan ai;
  TranscriptionPlan transcription;
  std::string profile_dir;  // display text of the profile folder
  bool operator==(const SetupStatus&) const = default;
};

// A finalize-and-summarize run finished; the summary is none when the run
// made no summary.
struct FinalizeCompleted {
  std::optional<summarize::SessionSummary> summary;
  bool operator==(const FinalizeCompleted&) const = default;
};
// The run stopped at the label gate: these speaker clusters still need
// names, in the order the pipeline gives them.
struct FinalizeNeedsLabels {
  std::vector<std::uint32_t> clusters;
  bool operator==(const FinalizeNeedsLabels&) const = default;
};
// Tagged by "status": "completed" or "needs_labels".
using FinalizeOutcome = std::variant<FinalizeCompleted, FinalizeNeedsLabels>;

using voiceprints::VoiceModelState;

// The voiceprint models' readiness; the sentence-embedding model's is told
// the same way.
struct VoiceModelStatus {
  VoiceModelState state = VoiceModelState::Missing;
  std::string path;                  // the file the state refers to, as display text
  std::optional<std::string> error;  // the system's text when unreadable
  bool operator==(const VoiceModelStatus&) const = default;
};

const json::Record<McpStatus>& json_record(json::Tag<McpStatus>);
const json::Record<BuiltinAiPlan>& json_record(json::Tag<BuiltinAiPlan>);
const json::Record<NoAiPlan>& json_record(json::Tag<NoAiPlan>);
const json::TaggedEnum<AiPlan>& json_tagged(json::Tag<AiPlan>);
const json::Record<TranscriptionPlan>& json_record(json::Tag<TranscriptionPlan>);
const json::Record<SetupStatus>& json_record(json::Tag<SetupStatus>);
const json::Record<FinalizeCompleted>& json_record(json::Tag<FinalizeCompleted>);
const json::Record<FinalizeNeedsLabels>& json_record(json::Tag<FinalizeNeedsLabels>);
const json::TaggedEnum<FinalizeOutcome>& json_tagged(json::Tag<FinalizeOutcome>);
const json::Record<VoiceModelStatus>& json_record(json::Tag<VoiceModelStatus>);

json::Result<std::string> serialize_mcp_status(const McpStatus& status);
json::Result<std::string> serialize_setup_status(const SetupStatus& status);
json::Result<std::string> serialize_finalize_outcome(const FinalizeOutcome& outcome);
// The answer of voice_model_status for the voiceprint model folder; never
// fails.
VoiceModelStatus voice_model_status_body(const std::filesystem::path& folder);

json::Result<std::string> serialize_voice_model_status(const VoiceModelStatus& status);

// The same answer for the sentence-embedding model folder: model.onnx, then
// tokenizer.json, each through the embedder's own file check (missing: not
// there or not a regular file; unreadable: its metadata failed otherwise);
// ready names model.onnx. Looks at the files only; never fails.
VoiceModelStatus embedding_model_status_body(const std::filesystem::path& folder);

// The same answer for the streaming diarizer folder that live speaker names
// need, given whether the diarizer's files are in it: ready or missing,
// naming the folder. Never fails.
VoiceModelStatus diarizer_model_status_body(const std::filesystem::path& folder, bool files_present);

}  // namespace tavik::commands
