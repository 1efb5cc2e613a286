#pragma once
// The six summary styles the application ships. A style is a named
// directive (Markdown) that goes into a summary request as its style
// guidance, with the summary shape it asks for. The prompts store seeds the
// user's prompts file with them, refreshes the stored built-ins from this
// list and resets a built-in to it.
//
// Pure; any thread. Every call builds fresh copies owned by the caller.

#include <string>
#include <string_view>
#include <vector>

#include "tavik/summarize/meeting_input.h"

namespace tavik::summarize {

// The style every summary uses when the settings name none.
inline constexpr std::string_view DEFAULT_STYLE_PROMPT_ID = "builtin:tavik";

// The fields of a style prompt as the prompts file stores it.
struct StylePrompt {
  std::string id;  // built-ins begin with "builtin:"
  std::string name;
  OutputShape output = OutputShape::Classic;
  std::string directive_md;
  bool builtin = false;
  bool operator==(const StylePrompt&) const = default;
};

// In this order: "builtin:tavik" (the only classic one), "builtin:zoom",
// "builtin:otter", "builtin:pm", "builtin:consultant", "builtin:teamlead".
std::vector<StylePrompt> builtin_style_prompts();

}  // namespace tavik::summarize
