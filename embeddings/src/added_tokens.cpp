// The tokenizer's added tokens ("added_tokens"): texts such as "<s>" or
// "[MASK]" that stand for one id wherever they occur. They are cut out of
// the text before the normaliser and the pre-tokeniser see it, so that
// neither splits them into ordinary pieces.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

#include "tokenizer_parts.h"

namespace tavik::embeddings::detail {

namespace {

bool flag_of(const json::Value& object, std::string_view key, bool fallback) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_bool() ? member->as_bool() : fallback;
}

UChar32 char_at(std::string_view text, std::size_t at, std::size_t& next) {
  UChar32 c = 0;
  auto i = static_cast<int32_t>(at);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  next = static_cast<std::size_t>(i);
  return c;
}

UChar32 char_before(std::string_view text, std::size_t at, std::size_t& previous) {
  UChar32 c = 0;
  auto i = static_cast<int32_t>(at);
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  previous = static_cast<std::size_t>(i);
  return c;
}

bool is_word(UChar32 c) { return c >= 0 && (u_isalnum(c) || c == '_'); }
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Whether the occurrence at [begin, end) may stand as the token: a
// single-word token must not touch a word character on either side.
bool fits(const AddedToken& token, std::string_view text, std::size_t begin, std::size_t end) {
  if (!token.single_word) return true;
  std::size_t ignored = 0;
  if (begin > 0 && is_word(char_before(text, begin, ignored))) return false;
  if (end < text.size() && is_word(char_at(text, end, ignored))) return false;
  return true;
}

}  // namespace

std::expected<std::vector<AddedToken>, std::string> parse_added_tokens(const json::Value* value) {
  std::vector<AddedToken> tokens;
  if (value == nullptr || value->is_null()) return tokens;
  if (!value->is_array()) return std::unexpected(std::string("added_tokens is not a list"));
  for (const json::Value& entry : value->as_array()) {
    if (!entry.is_object()) return std::unexpected(std::string("added_tokens: an entry is not an object"));
    AddedToken token;
    auto content = string_member(entry, "content", "added_tokens");
    if (!content) return std::unexpected(std::move(content).error());
    token.content = std::move(*content);
    const json::Value* id = entry.find("id");
    if (id == nullptr || id->type() != json::ValueType::UInt ||
        id->as_u64() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("added_tokens: bad id for " + token.content);
    }
    token.id = static_cast<std::uint32_t>(id->as_u64());
    token.single_word = flag_of(entry, "single_word", false);
    token.lstrip = flag_of(entry, "lstrip", false);
    token.rstrip = flag_of(entry, "rstrip", false);
    const bool special = flag_of(entry, "special", false);
    token.normalized = flag_of(entry, "normalized", !special);
    // An empty token would match everywhere and cut nothing.
    if (!token.content.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<TextPart> split_added_tokens(const std::vector<const AddedToken*>& tokens, std::string_view text) {
  std::vector<TextPart> parts;
  // Next occurrence of each token at or after the cursor (npos: none left).
  std::vector<std::size_t> next(tokens.size(), std::string_view::npos);
  const auto seek = [&](std::size_t t, std::size_t from) {
    std::size_t at = text.find(tokens[t]->content, from);
    while (at != std::string_view::npos && !fits(*tokens[t], text, at, at + tokens[t]->content.size())) {
      at = text.find(tokens[t]->content, at + 1);
    }
    next[t] = at;
  };
  for (std::size_t t = 0; t < tokens.size(); ++t) seek(t, 0);
  std::size_t cursor = 0;
  while (true) {
    // The leftmost occurrence; of those starting together, the longest.
    std::size_t best = tokens.size();
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      if (next[t] == std::string_view::npos) continue;
      if (best == tokens.size() || next[t] < next[best] ||
          (next[t] == next[best] && tokens[t]->content.size() > tokens[best]->content.size())) {
        best = t;
      }
    }
    if (best == tokens.size()) break;
    const AddedToken& token = *tokens[best];
    std::size_t begin = next[best];
    std::size_t end = begin + token.content.size();
    // lstrip and rstrip take the white space beside the token into it.
    for (std::size_t before = 0; token.lstrip && begin > cursor && is_space(char_before(text, begin, before));) {
      begin = before;
    }
    for (std::size_t after = 0; token.rstrip && end < text.size() && is_space(char_at(text, end, after));) end = after;
    if (begin > cursor) parts.push_back({text.substr(cursor, begin - cursor), std::nullopt, cursor});
    parts.push_back({text.substr(begin, end - begin), token.id, begin});
    cursor = end;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      if (next[t] != std::string_view::npos && next[t] < cursor) seek(t, cursor);
    }
  }
  if (cursor < text.size()) parts.push_back({text.substr(cursor), std::nullopt, cursor});
  return parts;
}

}  // namespace tavik::embeddings::detail
