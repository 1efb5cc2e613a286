/*
 * Turns item text into a match key and the key into a sorted set of tokens, on which
 * near-duplicates are judged. Text is composed, lower-cased and stripped of punctuation first, so
 * those differences do not affect a comparison. TokenInterner does the same last step with numbers
 * in place of strings.
 */
#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "match_tokens.h"
#include "tavik/summarize/window_fold.h"

namespace tavik::summarize {
namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Canonical composition, so precomposed and decomposed spellings compare
// equal. ASCII text is already composed.
std::string compose(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // If ICU fails, here or below, the text is used as it stands: the key is still built, only
  // composed and decomposed spellings may then differ.
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto code = static_cast<UChar32>(c);
  if (u_isUAlphabetic(code)) return true;
  const auto type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character on its own: no context, so
// a capital sigma is always σ, while İ becomes i and a combining dot.
template <class Take>
void lower_each(char32_t c, Take&& take) {
  if (c < 0x80) {
    take(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  const auto code = static_cast<UChar32>(c);
  // Spares the ICU string call for characters that have no lower-case change.
  if (!u_hasBinaryProperty(code, UCHAR_CHANGES_WHEN_LOWERCASED)) {
    take(c);
    return;
  }
  // One code point takes at most two UTF-16 units, and its lower-case form may be several code
  // points, so `take` can be called more than once.
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, code);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status)) {
    take(c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 out = 0;
    U16_NEXT(lowered, i, length, out);
    take(static_cast<char32_t>(out));
  }
}

}  // namespace

// Each run of other characters becomes one space, with none at either end: "Ship v2.0 -- now!"
// gives "ship v2 0 now". Text without letters or digits gives an empty key.
std::string normalize_for_match(std::string_view text) {
  const std::string composed = compose(text);
  std::string key;
  key.reserve(composed.size());
  for (std::size_t at = 0; at < composed.size();) {
    lower_each(detail::next_char(composed, at), [&](char32_t c) {
      if (is_alphanumeric(c)) {
        detail::append_char(key, c);
      } else if (!key.empty() && key.back() != ' ') {
        key.push_back(' ');
      }
    });
  }
  if (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// Sorted and distinct, because near_duplicate_sorted walks both lists in step and counts each
// shared token once.
TokenSet key_tokens(std::string_view match_key) {
  TokenSet tokens;
  detail::for_each_token(match_key, [&](std::string_view token) { tokens.emplace_back(token); });
  std::ranges::sort(tokens);
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

TokenSet item_tokens(std::string_view text) { return key_tokens(normalize_for_match(text)); }

// Sets {a, b, c, d} and {a, b, c, e} share 3 of 5 tokens, exactly 0.6, and match.
bool is_near_duplicate(std::string_view a, std::string_view b) {
  return detail::near_duplicate_sorted(item_tokens(a), item_tokens(b));
}

namespace detail {

std::vector<std::uint32_t> TokenInterner::ids_of_key(std::string_view key) {
  std::vector<std::uint32_t> ids;
  for_each_token(key, [&](std::string_view token) {
    auto found = m_ids.find(token);
    if (found == m_ids.end()) {
      // The id is the map's size before insertion, so numbering starts at 0 and runs on across
      // calls. NearDuplicateIndex expects small ids for rare tokens, so the order in which keys
      // are fed matters.
      found = m_ids.emplace(std::string(token), static_cast<std::uint32_t>(m_ids.size())).first;
    }
    ids.push_back(found->second);
  });
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace detail
}  // namespace tavik::summarize
