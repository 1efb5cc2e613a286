#pragma once
// How much transcript one request may carry when the model's context
// length is known: nine tenths of the context (in single precision, as the
// estimate is), less the reply's reserve (the same number the chat backend
// asks as its reply limit), less the fixed prompt's overhead. A transcript
// that does not fit is cut into windows, but only when the room is at
// least MIN_WINDOW_ROOM; below that the request is refused as
// ContextTooSmall.
//
// All counts are estimate units (transcript_windows.h); subtractions stop
// at 0. Pure; any thread.

#include <cstdint>

namespace tavik::summarize {

inline constexpr std::uint64_t MIN_WINDOW_ROOM = 1000;

struct ContextBudget {
  std::uint64_t usable = 0;   // ⌊C × 0.9⌋ in single precision
  std::uint64_t reserve = 0;  // ⌊C/4⌋ clamped to 1536..8192
  std::uint64_t room = 0;     // usable − reserve − overhead
};

ContextBudget context_budget(std::uint32_t context_tokens, std::uint64_t overhead);

}  // namespace tavik::summarize
