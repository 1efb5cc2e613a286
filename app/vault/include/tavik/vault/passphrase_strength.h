#pragma once
// The password-strength estimate that gates every passphrase the vault
// seals with (zxcvbn): a score from 0 to 4 and, for weak ones, one warning.
//
// Thread contract: pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::vault {

struct StrengthEstimate {
  std::uint8_t score = 0;  // 0 (guessed at once) to 4 (very hard to guess)
  std::string warning;     // one fixed English sentence, or empty
};

// Scores the passphrase as given: no trimming, no user words.
StrengthEstimate estimate_passphrase_strength(std::string_view passphrase);

}  // namespace tavik::vault
