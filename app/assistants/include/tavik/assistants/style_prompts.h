#pragma once
// The user's style prompts (prompts.json in the profile folder): the six
// built-ins merged in on every load, the user's own prompts, the edited
// directive of the standard summarizer prompt, and the choice of the prompt
// summaries use by default.
//
// A prompts.json that does not read is set aside as
// prompts.json.corrupt-<unix seconds> and the built-ins are seeded in its
// place (logged at WARN), so summaries never stop on a broken file. One
// process-wide lock spans every read-modify-write of the file.
//
// Thread contract: any thread; blocking file I/O.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/value.h"
#include "tavik/summarize/prompt_records.h"

namespace tavik::assistants {

template <class T>
using PromptResult = std::expected<T, foundation::AppError>;

inline constexpr std::size_t SUMMARIZER_DIRECTIVE_MIN_CHARS = 40;

struct SavePromptRequest {
  std::optional<std::string> id;  // none: a new prompt
  std::string name;
  std::string directive_md;
  summarize::PromptOutput output = summarize::PromptOutput::Classic;
};
std::expected<SavePromptRequest, std::string> read_save_prompt_request(const json::Value& value);

std::filesystem::path prompts_path(const std::filesystem::path& profile);

// The list, "builtin:tavik" first; writes the file when the merge changed it.
PromptResult<std::vector<summarize::Prompt>> load_prompts(const std::filesystem::path& profile);
PromptResult<void> save_prompts_file(const std::filesystem::path& profile, const std::vector<summarize::Prompt>& prompts);
// The requested prompt, else the settings' default, else the standard one;
// an id that names no prompt falls back to the standard summarizer prompt.
PromptResult<summarize::Prompt> default_summary_prompt(const std::filesystem::path& profile,
                                                       const std::optional<std::string>& requested);

PromptResult<summarize::Prompt> save_style_prompt(const foundation::AppState& state, const SavePromptRequest& request);
PromptResult<summarize::Prompt> reset_style_prompt(const foundation::AppState& state, std::string_view id);
PromptResult<void> delete_style_prompt(foundation::AppState& state, std::string_view id);
PromptResult<void> set_default_summary_prompt(foundation::AppState& state, std::string_view id);

// The page's forms: one prompt object, the list as an array.
std::string serialize_prompt_json(const summarize::Prompt& prompt);
std::string serialize_prompt_list_json(const std::vector<summarize::Prompt>& prompts);

}  // namespace tavik::assistants
