/*
 * Builds the hint lists given to the speech engine from names and tag vocabularies, and clips
 * optional text. DistinctList does the shared work of trimming, dropping empty and repeated texts
 * and keeping the order. Terms pass from split_vocab_terms, which compares exactly, through
 * tag_vocab_terms to build_recognition_hints, which both ignore case.
 */
#include "tavik/finalize/transcription_hints.h"

#include <algorithm>
#include <set>

#include "tavik/transcript/text_compare.h"

namespace tavik::finalize {
namespace {

// Counted in code points, not bytes: a clipped text can take up to 8192 bytes in UTF-8.
constexpr std::size_t CLIP_CHARS = 2048;

// The zero-width space U+200B is not in the set, so trim leaves it in place.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a UTF-8 sequence of `length` bytes (well formed: the
// texts come from JSON, which the reader validated).
char32_t decode(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return b0;
  // The mask strips the length bits from the lead byte: for 3 bytes, 0xFF >> 4 is 0x0F. E3 80 80
  // then gives 0x3, 0xC0 and finally 0x3000, the ideographic space.
  char32_t c = b0 & (0xFF >> (bytes.size() + 1));
  for (std::size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return c;
}

// Expects a lead byte; a continuation byte would yield 4. trim caps the length at what is left of
// the text, so it cannot read past the end.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// Trims Unicode white space at both ends, as names pasted from elsewhere
// bring it along.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
    if (!is_white_space(decode(text.substr(0, n)))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the lead byte, at most 4 bytes in all. For a text
    // ending in C2 A0, A0 is a continuation byte, so n becomes 2 and the pair decodes to U+00A0.
    std::size_t n = 1;
    while (n < text.size() && n < 4 && (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80) ++n;
    if (!is_white_space(decode(text.substr(text.size() - n)))) break;
    text.remove_suffix(n);
  }
  return text;
}

// Trimmed, non-empty texts in the order first added; a text whose key
// equals an earlier one's is dropped, so the earliest form stays.
class DistinctList {
 public:
  enum class Compare { Exact, IgnoringCase };
  explicit DistinctList(Compare compare = Compare::Exact) : m_compare(compare) {}

  void add(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return;
    // The key serves only for comparing; the stored item keeps its own spelling. Ignoring case,
    // "API" followed by " api " leaves just "API".
    std::string key = m_compare == Compare::Exact ? std::string(trimmed) : transcript::caseless_key(trimmed);
    if (m_seen.insert(std::move(key)).second) m_items.emplace_back(trimmed);
  }
  // Ends the list's use: the items move out, but m_seen keeps its keys, so a later add of the same
  // text would be dropped.
  std::vector<std::string> take() { return std::move(m_items); }

 private:
  Compare m_compare;
  std::set<std::string> m_seen;
  std::vector<std::string> m_items;
};

}  // namespace

std::vector<std::string> split_vocab_terms(std::string_view vocabulary) {
  DistinctList list;
  std::size_t start = 0;
  // Runs one step past the last character, so the final term is added without a separator after
  // it. "foo, bar,,foo" gives foo and bar: the empty piece and the repeat are dropped.
  for (std::size_t i = 0; i <= vocabulary.size(); ++i) {
    if (i == vocabulary.size() || vocabulary[i] == ',' || vocabulary[i] == '\n') {
      list.add(vocabulary.substr(start, i - start));
      start = i + 1;
    }
  }
  return list.take();
}

std::vector<std::string> tag_vocab_terms(const std::vector<TagVocabulary>& tags,
                                         const std::vector<std::string>& tag_ids) {
  DistinctList words(DistinctList::Compare::IgnoringCase);
  // The order follows tag_ids, not tags. An id without a matching tag, or a tag without
  // vocabulary, adds nothing.
  for (const std::string& id : tag_ids) {
    const auto tag = std::find_if(tags.begin(), tags.end(), [&](const TagVocabulary& t) { return t.id == id; });
    if (tag == tags.end() || !tag->vocab_md) continue;
    for (const std::string& word : split_vocab_terms(*tag->vocab_md)) words.add(word);
  }
  return words.take();
}

std::vector<std::string> build_recognition_hints(const std::optional<std::string>& first,
                                                 const std::vector<std::string>& earlier,
                                                 const std::vector<std::string>& later) {
  // The order of the arguments decides which spelling survives: a name "Ana" in earlier wins over
  // "ana" in later.
  DistinctList list(DistinctList::Compare::IgnoringCase);
  if (first) list.add(*first);
  for (const auto& item : earlier) list.add(item);
  for (const auto& item : later) list.add(item);
  return list.take();
}

std::optional<std::string> clip_optional_text(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  std::size_t chars = 0;
  std::size_t end = 0;
  // Moves a whole character at a time, so the cut never splits a UTF-8 sequence. Trimming came
  // first, so leading white space uses up none of the limit.
  while (end < trimmed.size() && chars < CLIP_CHARS) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    ++end;
    while (end < trimmed.size() && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return std::string(trimmed.substr(0, end));
}

}  // namespace tavik::finalize
