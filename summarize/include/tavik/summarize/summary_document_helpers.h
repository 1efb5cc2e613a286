#pragma once
// A new current summary document around Markdown the user wrote or
// imported. (Whether stored bytes are already the current version is
// summary_json_is_v2, beside the document's reader.)
//
// Pure; any thread.

#include <cstdint>
#include <string_view>

#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

// A version-2 summary whose only content is the Markdown, marked as the
// user's text: producer `provider` ("user" for an edit, "import" for an
// imported file), every list empty, no language, no inputs hash. It is not
// stored here.
SessionSummary summary_from_edited_markdown(std::string_view session_id, std::string_view provider,
                                            std::string_view markdown, std::uint64_t generated_at_unix_seconds);

}  // namespace tavik::summarize
