#pragma once
// Analyses: one style prompt, or a one-off directive, applied to a finished
// session by the language model, the result kept beside the session in
// analyses/<stem>.md and analyses/<stem>.json (stem = safe_file_stem of the
// prompt id; "adhoc" for a one-off directive). Running a prompt again
// replaces its pair. Each file is replaced atomically, so a crash mid-write
// keeps the earlier analysis.
//
// Thread contract: run_session_analysis is blocking (file and network
// work; a blocking task, never the UI thread); load_analysis reads one
// file. Neither takes an AI job slot.

#include <optional>
#include <string>
#include <string_view>

#include "tavik/assistants/provider_resolution.h"
#include "tavik/json/value.h"
#include "tavik/summarize/chapters.h"

namespace tavik::assistants {

struct RunAnalysisRequest {
  std::string session_id;
  std::optional<std::string> prompt_id;
  std::optional<std::string> directive_md;  // used only without prompt_id
};

// The command argument "req" (snake_case keys), read through the record
// layer: its errors name "struct RunAnalysisRequest" as every reader names
// its record.
std::expected<RunAnalysisRequest, std::string> read_run_analysis_request(const json::Value& value);

// Errors: VaultLocked; Config "session {id}: no transcript.md (run
// transcribe first)", "provide a prompt_id or a non-empty directive",
// "unknown prompt: {id} (was it deleted?)", "analysis: {engine error}";
// the provider resolution's errors unchanged; Io when a file cannot be
// written.
AppResult<summarize::AnalysisResult> run_session_analysis(const AiEnv& env, const RunAnalysisRequest& request);

// None when nothing is stored or the file does not parse. Errors:
// VaultLocked when no key opens the folder; Io when the file cannot be read.
AppResult<std::optional<summarize::AnalysisResult>> load_analysis(const foundation::AppState& state,
                                                                  std::string_view session_id,
                                                                  std::string_view prompt_id);

// The reply object: prompt_id, prompt_name, markdown,
// generated_at_unix_seconds; "null" for none.
std::string analysis_view_json(const std::optional<summarize::AnalysisResult>& analysis);

// Every character but ASCII letters, digits, "-", "." and "_" becomes "-"
// (one per character, not per byte): "builtin:pm" gives "builtin-pm".
std::string safe_file_stem(std::string_view text);

}  // namespace tavik::assistants
