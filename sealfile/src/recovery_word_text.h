#pragma once

#include <string_view>

namespace tavik::sealfile::detail {

// The word list text: 2048 words, each followed by a line feed.
extern const std::string_view RECOVERY_WORD_TEXT;

}  // namespace tavik::sealfile::detail
