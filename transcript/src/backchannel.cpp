#include "tavik/transcript/backchannel.h"

#include <algorithm>

#include "unicode_text.h"

namespace tavik::transcript {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The English word of a list this run of letters spells, if any: only an
// all-ASCII run can be one, compared in ASCII lower case.
template <std::size_t N>
bool is_listed_word(const std::array<std::string_view, N>& list, std::string_view run) {
  return is_ascii(run) && listed(list, detail::ascii_lower(run));
}

// The length in bytes of the run of letters (of any script, with their
// combining marks) at the start of the text.
std::size_t letter_run(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    if (!detail::is_word_letter(detail::decode_at(text, at, next))) break;
    at = next;
  }
  return at;
}

bool stays_in_backchannel_word(char32_t c) { return c == U'-' || detail::is_word_letter(c) || detail::is_numeric(c); }

}  // namespace

bool is_backchannel(std::string_view text) {
  // ASCII letters are lowered; letters, digits and marks of every script
  // and the hyphen stay; everything else separates words.
  const std::string copy = detail::ascii_lower(detail::space_out_characters(text, stays_in_backchannel_word));
  const auto words = detail::whitespace_words(copy);
  if (words.empty()) return true;
  if (words.size() > 6) return false;
  return std::all_of(words.begin(), words.end(), [](std::string_view w) { return listed(BACKCHANNEL_WORDS, w); });
}

std::string strip_leading_fillers(std::string_view text) {
  std::string_view rest = detail::trim_start(text);
  bool removed = false;
  for (int round = 0; round < 4; ++round) {
    const std::size_t run = letter_run(rest);
    if (run == 0 || !is_listed_word(LEADING_FILLERS, rest.substr(0, run))) break;
    rest.remove_prefix(run);
    removed = true;
    // Punctuation, spaces and symbols after the filler go with it; the
    // next letter or digit, of whatever script, stays.
    while (!rest.empty()) {
      std::size_t next = 0;
      const char32_t c = detail::decode_at(rest, 0, next);
      if (detail::is_word_letter(c) || detail::is_numeric(c)) break;
      rest.remove_prefix(next);
    }
    rest = detail::trim_start(rest);
    if (rest.empty()) return {};
  }
  if (!removed) return std::string(detail::trim(text));
  return detail::upper_first(rest);
}

std::string strip_hesitations(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t run = letter_run(text.substr(at));
    if (run == 0) {
      std::size_t next = 0;
      detail::decode_at(text, at, next);
      out.append(text.substr(at, next - at));
      at = next;
      continue;
    }
    const std::string_view word = text.substr(at, run);
    at += run;
    if (!is_listed_word(HESITATION_WORDS, word)) {
      out.append(word);
      continue;
    }
    if (at < text.size() && text[at] == ',') ++at;
    if (at < text.size() && text[at] == ' ') ++at;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty()) out.push_back(' ');
  }

  std::string tidy;
  tidy.reserve(out.size());
  for (const char ch : out) {
    if (ch == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
    tidy.push_back(ch);
  }
  for (const std::string_view mark : {" ,", " .", " ?", " !", " ;", " :"})
    detail::replace_all(tidy, mark, mark.substr(1));

  const std::string_view trimmed = detail::trim(tidy);
  if (trimmed.empty()) return {};
  std::size_t next = 0;
  if (detail::is_lowercase(detail::decode_at(trimmed, 0, next))) return detail::upper_first(trimmed);
  return std::string(trimmed);
}

}  // namespace tavik::transcript
