#include "tavik/summarize/context_budget.h"

#include <cmath>

#include "tavik/summarize/summarizer.h"

namespace tavik::summarize {

ContextBudget context_budget(std::uint32_t context_tokens, std::uint64_t overhead) {
  ContextBudget budget;
  // Single precision like the estimate: equal to ⌊9C/10⌋ for every C below
  // 4,660,341, a little off above.
  const float usable = std::floor(static_cast<float>(context_tokens) * 0.9f);
  budget.usable = usable > 0.0f ? static_cast<std::uint64_t>(usable) : 0;
  // The reply limit the chat backend asks for the same context length.
  budget.reserve = chat_reply_budget(context_tokens);
  const std::uint64_t after_reserve = budget.usable > budget.reserve ? budget.usable - budget.reserve : 0;
  budget.room = after_reserve > overhead ? after_reserve - overhead : 0;
  return budget;
}

}  // namespace tavik::summarize
