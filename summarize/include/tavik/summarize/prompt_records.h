#pragma once
// The style prompts that steer summaries and analyses (the `prompts` list
// of prompts.json): one record per style, and the view the prompt commands
// give the page. The prompts store owns the file; these only read and
// write the records.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/summarize/meeting_input.h"

namespace tavik::summarize {

// The shape of summary a prompt produces: the summarizer's own shapes,
// written "classic" and "sectioned", in that declaration order.
using PromptOutput = OutputShape;

struct Prompt {
  std::string id;
  std::string name;  // shown to the user
  PromptOutput output = PromptOutput::Classic;
  std::string directive_md;  // "" when absent
  bool builtin = false;      // seeded by the store; false when absent
  bool operator==(const Prompt&) const = default;
};

const json::UnitEnum<PromptOutput>& json_enum(json::Tag<PromptOutput>);
// "struct Prompt (with 5 elements)": `id`, `name`, `output` required;
// `directive_md` and `builtin` defaulted (null refused); unknown keys
// skipped.
const json::Record<Prompt>& json_record(json::Tag<Prompt>);

// One prompt, one output, and the list under "prompts" (an array, else
// "invalid type: ..., expected a sequence"; the first bad element fails it),
// each at the reader's position.
json::Result<Prompt> deserialize_prompt(json::Reader& reader);
json::Result<PromptOutput> deserialize_prompt_output(json::Reader& reader);
json::Result<std::vector<Prompt>> deserialize_prompt_list(json::Reader& reader);

// The prompt as the page sees it: {"id","name","output","directive_md",
// "builtin"}, compact, appended where a value may start.
void serialize_prompt_view(json::Writer& writer, const Prompt& prompt);

}  // namespace tavik::summarize
