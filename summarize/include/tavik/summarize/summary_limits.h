#pragma once
// The size limits of a summary: a clipper that repairs what cutting can
// repair (an over-long lead text, too many action items or sections), and
// a validator that checks every limit and that the summary says something.
// Callers clip first and validate the clipped record.
//
// Lengths count Unicode scalar values. Pure apart from the INFO line a
// clipped lead text logs under "summarize::model"; any thread.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tavik/summarize/reply_reading.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

inline constexpr std::size_t LEAD_TEXT_MAX_CHARS = 1000;
inline constexpr std::size_t ACTION_ITEMS_MAX = 50;
inline constexpr std::size_t SECTIONS_MAX = 12;
inline constexpr std::size_t STRING_FIELD_MAX_CHARS = 2000;

// Success, or the one message naming the first broken limit.
using SummaryCheck = std::expected<void, std::string>;

// At most 1000 characters: a longer text is cut after the last sentence end
// (".", "!" or "?") of its first 1000 characters, else before their last
// white space, else at 1000, and trailing white space is removed.
std::string truncate_chars(std::string_view text);

void clip_classic_summary(SummaryStructured& summary);
SummaryCheck validate_classic_summary(const SummaryStructured& summary);
void clip_sectioned_summary(SectionedSummary& summary);
SummaryCheck validate_sectioned_summary(const SectionedSummary& summary);

}  // namespace tavik::summarize
