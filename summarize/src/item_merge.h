#pragma once
// The merges of the fold over borrowed texts, so the fold can hand over the
// items of all windows without copying them first.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/summarize/session_summary.h"

namespace tavik::summarize::detail {

std::vector<std::string> merge_texts(std::span<const std::string_view> texts);
std::vector<ActionItem> merge_actions(std::span<const ActionItem* const> items);

}  // namespace tavik::summarize::detail
