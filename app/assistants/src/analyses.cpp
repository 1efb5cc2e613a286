/*
 * Runs one prompt over a finished session's transcript and keeps the answer in the session's
 * "analyses" folder, once as Markdown and once as JSON. A run goes from the vault check through
 * transcript, prompt and provider to one call of the summary engine, and only a successful answer
 * is written. Loading reads the JSON alone, so the two sides meet only in the file name that
 * safe_file_stem derives from the prompt id; changing that mapping orphans the results already
 * stored. The functions here keep no state between calls.
 */
#include "tavik/assistants/analyses.h"

#include "tavik/assistants/session_summaries.h"
#include "tavik/assistants/style_prompts.h"
#include "tavik/commands/live_chat_records.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings_enums.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/summarize/summary_engine.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/vault_state.h"

namespace tavik::assistants {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

// Handed to the summary engine with each analysis. The space after the last escape is needed: a
// hex escape swallows every hex digit that follows, and the "e" of "every" is one.
constexpr std::string_view REASK_HINT =
    "Respond with a single JSON object only \xE2\x80\x94 every list field must be a JSON array, with no XML/HTML tags "
    "inside the values.";

// True for an empty text as well, because the search then finds nothing. Only ASCII white space
// counts as blank.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Owns copies of its strings, since the prompt list they come from is gone once choose_prompt
// returns.
struct ChosenPrompt {
  std::string id;
  std::string name;
  std::string directive;
};

// A prompt id wins over a directive sent with it. An id that is not in the list is an error here,
// whereas default_summary_prompt falls back to the standard prompt.
AppResult<ChosenPrompt> choose_prompt(const fs::path& profile, const RunAnalysisRequest& request) {
  if (!request.prompt_id) {
    if (!request.directive_md || is_blank(*request.directive_md)) {
      return std::unexpected(AppError::config("provide a prompt_id or a non-empty directive"));
    }
    // Every free-text run shares this id, so each one is stored under the same adhoc.md and
    // adhoc.json.
    return ChosenPrompt{"adhoc", "Ad Hoc", *request.directive_md};
  }
  auto prompts = load_prompts(profile);
  if (!prompts) return std::unexpected(std::move(prompts).error());
  for (const summarize::Prompt& prompt : *prompts) {
    if (prompt.id == *request.prompt_id) return ChosenPrompt{prompt.id, prompt.name, prompt.directive_md};
  }
  return std::unexpected(AppError::config("unknown prompt: " + *request.prompt_id + " (was it deleted?)"));
}

}  // namespace

// A request with neither prompt_id nor directive_md still reads; choose_prompt is what refuses it.
const json::Record<RunAnalysisRequest>& json_record(json::Tag<RunAnalysisRequest>) {
  static const json::Record<RunAnalysisRequest> record(
      "RunAnalysisRequest", {
                                json::field<&RunAnalysisRequest::session_id>("session_id"),
                                json::field<&RunAnalysisRequest::prompt_id>("prompt_id").defaulted(),
                                json::field<&RunAnalysisRequest::directive_md>("directive_md").defaulted(),
                            });
  return record;
}

std::expected<RunAnalysisRequest, std::string> read_run_analysis_request(const json::Value& value) {
  auto request = json::from_value<RunAnalysisRequest>(value);
  if (!request) return std::unexpected(request.error().to_string());
  return std::move(*request);
}

// Maps each character outside ASCII letters, digits, "-", "." and "_" to one "-". The lead byte
// gives the length of a UTF-8 character, so "builtin:tavik" becomes "builtin-tavik" and a two-byte
// "é" becomes a single "-". A slash is replaced too, which keeps the result one path component.
std::string safe_file_stem(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    out.push_back(kept ? static_cast<char>(c) : '-');
    at += length;
  }
  return out;
}

AppResult<summarize::AnalysisResult> run_session_analysis(const AiEnv& env, const RunAnalysisRequest& request) {
  if (!vault::vault_is_unlocked(*env.vault)) return std::unexpected(AppError::vault_locked());
  const fs::path profile = env.state->profile_dir();
  const fs::path folder = foundation::session_dir(profile, request.session_id);
  auto transcript = sealfile::read_session_file_text(folder / "transcript.md");
  if (!transcript) {
    return std::unexpected(
        AppError::config("session " + request.session_id + ": no transcript.md (run transcribe first)"));
  }
  const ChosenPrompt prompt = TRY(choose_prompt(profile, request));

  summarize::MeetingInput input;
  input.session_id = request.session_id;
  // Title and attendees only enrich the input: when the manifest cannot be read, the analysis runs
  // without them.
  if (auto manifest = read_manifest_for_ai(profile, request.session_id)) {
    input.title = manifest->title;
    for (const auto& attendee : manifest->attendees) {
      input.attendees.push_back({attendee.display_name, attendee.role == recording::AttendeeRole::Self});
    }
  }
  input.transcript = std::move(*transcript);
  input.style_directive = prompt.directive;
  input.output = summarize::OutputShape::Sectioned;

  const ProviderContext provider = TRY(require_ai_provider(env, std::nullopt, "analysis"));
  // The engine is told the model the backend really asks, so the analysis
  // never names a model it did not come from.
  std::string model = "local-model";
  if (provider.kind != foundation::ProviderKind::TavikGateway) {
    auto endpoint = provider_base_url(provider.kind, std::nullopt, std::nullopt, provider.config);
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
    model = std::move(endpoint->model);
  }
  auto backend = TRY(open_chat_backend(env, provider));
  // Taken once, before the model call, so the engine and the stored result carry the same time,
  // that of the start.
  const std::int64_t now = session_store::now_unix_seconds();
  auto summary = summarize::summarize_session(*backend, foundation::provider_kind_name(provider.kind), model, input, now,
                                              budget_context_tokens(provider.kind, provider.config), REASK_HINT);
  if (!summary) return std::unexpected(AppError::config("analysis: " + summary.error().to_string()));

  summarize::AnalysisResult result{prompt.id, prompt.name, summary->markdown, now, model};
  const fs::path analyses = folder / "analyses";
  if (auto made = syncsafe::syncsafe_create_dir_all(analyses); !made) {
    return std::unexpected(AppError::io(made.error().to_string()));
  }
  // The JSON goes last. load_analysis looks only at that file, so a failure while writing the
  // Markdown leaves whatever it returned before unchanged.
  const std::string stem = safe_file_stem(prompt.id);
  if (auto written = sealfile::write_session_file(analyses / (stem + ".md"), std::string_view(result.markdown));
      !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  auto bytes = summarize::serialize_analysis_result(result);
  if (!bytes) return std::unexpected(AppError::config(bytes.error().to_string()));
  if (auto written = sealfile::write_session_file(analyses / (stem + ".json"), std::string_view(*bytes)); !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  return result;
}

AppResult<std::optional<summarize::AnalysisResult>> load_analysis(const foundation::AppState& state,
                                                                  std::string_view session_id,
                                                                  std::string_view prompt_id) {
  const fs::path folder = foundation::session_dir(state.profile_dir(), session_id);
  // Either key is enough: a session with a key of its own can be read without the content key.
  // With neither, the caller hears that the vault is locked instead of that no analysis exists.
  if (!sealfile::has_content_key() && !sealfile::session_key_for_folder(folder)) {
    return std::unexpected(AppError::vault_locked());
  }
  const fs::path path = folder / "analyses" / (safe_file_stem(prompt_id) + ".json");
  std::error_code error;
  // No file means no analysis yet, which is not an error. A file that exists but cannot be read is
  // an Io error, and one that reads but does not parse counts as none again.
  if (!fs::is_regular_file(path, error)) return std::optional<summarize::AnalysisResult>();
  auto text = sealfile::read_session_file(path);
  if (!text) return std::unexpected(AppError::io(text.error().to_string()));
  auto parsed = summarize::parse_analysis_result(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!parsed) return std::optional<summarize::AnalysisResult>();
  return std::optional<summarize::AnalysisResult>(std::move(*parsed));
}

std::string analysis_view_json(const std::optional<summarize::AnalysisResult>& analysis) {
  // A result that cannot be serialised is shown as "null", so the caller gets text in either case.
  auto text = commands::serialize_analysis_view(analysis);
  return text ? std::move(*text) : std::string("null");
}

}  // namespace tavik::assistants
