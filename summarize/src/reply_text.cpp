/*
 * Cleans text taken from model replies and splits a single string into list items.
 * split_reply_items finds the pieces and passes each to clean_text through keep_cleaned, which
 * drops those that end up empty. clean_text either only trims or runs the full clean_reply_text,
 * depending on where the text came from.
 */
#include "tavik/summarize/reply_text.h"

#include <array>
#include <utility>

#include "tavik/base/utf8.h"

namespace tavik::summarize {
namespace {

// Drops tags but keeps the text between them: "<b>hi</b>" gives "hi". A "<" that is never closed
// drops everything after it.
std::string remove_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside_tag = false;
  for (const char c : text) {
    if (c == '<') {
      inside_tag = true;
    } else if (c == '>') {
      inside_tag = false;
    } else if (!inside_tag) {
      out.push_back(c);
    }
  }
  return out;
}

// Works in one pass and never searches text it has just inserted. `from` must not be empty, since
// an empty match would not advance and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  out.reserve(text.size());
  while (at != std::string::npos) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
    at = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// The ampersand goes first, so a doubly escaped "&amp;lt;" ends as "<".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> ENTITIES{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&apos;", "'"},
    {"&nbsp;", " "},
}};

// The first `limit` characters (scalar values) of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  // Continuation bytes are skipped, so only the first byte of a character counts and the cut
  // cannot split one. With limit 1, "é1" is cut at index 2, which keeps both bytes of "é".
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// The bytes of the bullet mark (space, "*", "-" or U+2022) at the start of
// `rest`, or 0. Tabs and digits are not marks: numbered lines keep their
// numbers.
std::size_t bullet_length(std::string_view rest) {
  constexpr std::string_view BULLET = "\u2022";
  if (rest.empty()) return 0;
  if (rest[0] == ' ' || rest[0] == '*' || rest[0] == '-') return 1;
  return rest.starts_with(BULLET) ? BULLET.size() : 0;
}

void keep_cleaned(std::vector<std::string>& items, std::string_view text, TextOrigin origin) {
  std::string item = clean_text(text, origin);
  if (!item.empty()) items.push_back(std::move(item));
}

}  // namespace

std::string clean_reply_text(std::string_view text) {
  // Tags go before entities are decoded, so "&lt;b&gt;" ends as the visible text "<b>". Trimming
  // comes after decoding so that spaces from "&nbsp;" at the ends go too.
  std::string out = remove_markup(text);
  for (const auto& [entity, replacement] : ENTITIES) replace_all(out, entity, replacement);
  const std::string_view trimmed = base::trim_unicode_white(out);
  return std::string(first_chars(trimmed, REPLY_TEXT_MAX_CHARS));
}

std::string clean_text(std::string_view text, TextOrigin origin) {
  // Stored text keeps its angle brackets and entities as they are, and no length limit applies.
  if (origin == TextOrigin::StoredSummary) return std::string(base::trim_unicode_white(text));
  return clean_reply_text(text);
}

std::vector<std::string> split_reply_items(std::string_view text, TextOrigin origin) {
  std::vector<std::string> items;
  // Item tags win over line breaks, and text outside them is ignored. "<item>a</item><item>b"
  // gives "a" and "b", because the last item may lack its closing tag.
  if (text.find("<item") != std::string_view::npos) {
    constexpr std::string_view CLOSE = "</item>";
    std::size_t start = 0;
    while (true) {
      const std::size_t close = text.find(CLOSE, start);
      const std::string_view piece =
          text.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
      const std::size_t open = piece.find("<item");
      if (open != std::string_view::npos) {
        // Searching for ">" from the tag's start skips any attributes in the opening tag.
        const std::size_t tag_end = piece.find('>', open);
        if (tag_end != std::string_view::npos) keep_cleaned(items, piece.substr(tag_end + 1), origin);
      }
      if (close == std::string_view::npos) break;
      start = close + CLOSE.size();
    }
    return items;
  }
  if (text.find('\n') != std::string_view::npos) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t feed = text.find('\n', start);
      std::string_view line =
          text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
      if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      // Marks are removed until none is left, so "  - * task" becomes "task", while "1. task" is
      // unchanged.
      for (std::size_t mark = bullet_length(line); mark > 0; mark = bullet_length(line)) line.remove_prefix(mark);
      keep_cleaned(items, line, origin);
      if (feed == std::string_view::npos) break;
      start = feed + 1;
    }
    return items;
  }
  keep_cleaned(items, text, origin);
  return items;
}

}  // namespace tavik::summarize
