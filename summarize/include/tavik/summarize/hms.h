#pragma once
// Time stamps of the form "HH:MM:SS" as the chapterer and stored summaries
// carry them.
//
// Pure; any thread.

#include <cstdint>
#include <string_view>

namespace tavik::summarize {

// Whole seconds of "H:M:S": exactly three pieces split at ":", each an
// unsigned decimal number with at most one leading "+" (an empty or
// unreadable piece, or one above 4294967295, counts as 0); hours × 3600 +
// minutes × 60 + seconds in 32-bit arithmetic that wraps. Minutes and
// seconds are not range-checked. Any other shape gives 0.
std::uint32_t parse_hms(std::string_view text);

}  // namespace tavik::summarize
