#include "tavik/vault/passphrase_strength.h"

#include <zxcvbn.h>

#include <cmath>
#include <memory>

#include "tavik/base/c_locale.h"
#include "tavik/crypto/secret.h"

namespace tavik::vault {

namespace {

// zxcvbn's score bands over the estimated number of guesses (log10):
// below 10^3, 10^6, 10^8 and 10^10 give 0 to 3, anything above 4.
std::uint8_t score_from_entropy_bits(double bits) {
  const double log10_guesses = bits * std::log10(2.0);
  if (log10_guesses < 3.0) return 0;
  if (log10_guesses < 6.0) return 1;
  if (log10_guesses < 8.0) return 2;
  if (log10_guesses < 10.0) return 3;
  return 4;
}

std::string warning_for(const ZxcMatch_t* match, int password_length) {
  if (match == nullptr) return {};
  if ((match->Type & MULTIPLE_MATCH) != 0) {
    return "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".";
  }
  const auto type = static_cast<ZxcTypeMatch_t>(match->Type & ~MULTIPLE_MATCH);
  const bool whole = match->Begin == 0 && match->Length == password_length;
  switch (type) {
    case SPATIAL_MATCH:
      return match->Length >= 6 ? "Straight rows of keys are easy to guess."
                                : "Short keyboard patterns are easy to guess.";
    case REPEATS_MATCH:
      return "Repeats like \"aaa\" are easy to guess.";
    case SEQUENCE_MATCH:
      return "Sequences like abc or 6543 are easy to guess.";
    case YEAR_MATCH:
      return "Recent years are easy to guess.";
    case DATE_MATCH:
      return "Dates are often easy to guess.";
    case DICTIONARY_MATCH:
      return whole ? "This is a very common password." : "A word by itself is easy to guess.";
    case DICT_LEET_MATCH:
    case USER_MATCH:
    case USER_LEET_MATCH:
      return "This is similar to a commonly used password.";
    default:
      return {};
  }
}

struct InfoFree {
  void operator()(ZxcMatch_t* info) const { ZxcvbnFreeInfo(info); }
};

}  // namespace

StrengthEstimate estimate_passphrase_strength(std::string_view passphrase) {
  // zxcvbn wants a NUL-terminated text; the copy is wiped when released.
  crypto::SecretBytes text(passphrase.begin(), passphrase.end());
  text.push_back(0);
  ZxcMatch_t* raw = nullptr;
  double bits = 0;
  {
    // zxcvbn lower-cases through <cctype>: under the desktop's locale a
    // Turkish "INTERNET" would miss its dictionary word and pass as strong.
    const base::CLocaleOnThisThread c_locale;
    bits = ZxcvbnMatch(reinterpret_cast<const char*>(text.data()), nullptr, &raw);
  }
  std::unique_ptr<ZxcMatch_t, InfoFree> info(raw);

  StrengthEstimate estimate;
  estimate.score = passphrase.empty() ? 0 : score_from_entropy_bits(bits);
  if (estimate.score < 3) {
    // The warning speaks of the longest recognised pattern.
    const ZxcMatch_t* longest = nullptr;
    for (const ZxcMatch_t* m = info.get(); m != nullptr; m = m->Next) {
      const auto type = static_cast<ZxcTypeMatch_t>(m->Type & ~MULTIPLE_MATCH);
      if (type == BRUTE_MATCH || type == NON_MATCH || type == LONG_PWD_MATCH) continue;
      if (longest == nullptr || m->Length > longest->Length) longest = m;
    }
    estimate.warning = warning_for(longest, static_cast<int>(passphrase.size()));
  }
  return estimate;
}

}  // namespace tavik::vault
