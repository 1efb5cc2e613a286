/*
 * Turns typed recovery words into the one canonical phrase: lower-cased, split wherever a
 * character is not alphabetic, each word resolved against the list, joined by single spaces. A
 * wrong number of words or one unresolved word gives nothing, not a partial phrase.
 */
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <vector>

#include "tavik/sealfile/recovery_words.h"

namespace tavik::sealfile {

std::optional<std::string> normalize_recovery_words(std::string_view typed) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
  text.toLower(icu::Locale::getRoot());

  std::vector<std::string> words;
  icu::UnicodeString word;
  auto end_word = [&] {
    if (word.isEmpty()) return;
    std::string utf8;
    word.toUTF8String(utf8);
    words.push_back(std::move(utf8));
    word.remove();
  };
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
      word.append(c);
    } else {
      end_word();
    }
    // Steps by whole code point, since some take two UTF-16 units.
    i = text.moveIndex32(i, 1);
  }
  end_word();
  if (words.size() != RECOVERY_PHRASE_WORDS) return std::nullopt;

  std::string phrase;
  for (const std::string& typed_word : words) {
    const auto resolved = resolve_recovery_word(typed_word);
    if (!resolved) return std::nullopt;
    if (!phrase.empty()) phrase.push_back(' ');
    phrase.append(*resolved);
  }
  return phrase;
}

}  // namespace tavik::sealfile
