/*
 * Translates an anchored regular expression into a GBNF expression over the JSON text of a string.
 * A recursive descent parser strips the anchors, then goes from alternatives to sequences to
 * single atoms with their quantifiers, and a group leads back to alternatives. All steps share one
 * forward-moving position in the pattern, and each leaves it just after what it has read. The
 * first construct that cannot be expressed ends the parse with an error that is passed up
 * unchanged. Characters that JSON escapes are matched in their escaped form.
 */
#include "pattern_grammar.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "gbnf_text.h"
#include "tavik/base/ascii_case.h"

namespace tavik::llm_worker {

namespace {

// The largest count allowed in braces: x{1000} is accepted, x{1001} refused.
constexpr std::uint64_t MAX_PATTERN_REPEAT = 1000;

using Result = std::expected<std::string, std::string>;

std::unexpected<std::string> refuse_pattern(std::string what) { return std::unexpected("pattern: " + std::move(what)); }

// Members of a class that never stand raw inside a JSON string: the quote,
// the backslash and the control characters.
std::string json_unsafe_members() { return "\"\\\\\\x00-\\x1F\\x7F"; }

class PatternParser {
 public:
  PatternParser(std::string_view pattern, std::string_view any_char) : m_text(pattern), m_any_char(any_char) {}

  Result parse() {
    // A final dollar with a backslash before it is refused, since it may be a literal dollar and
    // not the anchor.
    if (!m_text.starts_with('^') || !m_text.ends_with('$') || m_text.size() < 2 || m_text.ends_with("\\$")) {
      return refuse_pattern("only a pattern anchored at both ends (^...$) can be followed");
    }
    m_text = m_text.substr(1, m_text.size() - 2);
    auto expression = alternatives();
    if (!expression) return expression;
    // At the top level alternatives stops early only at an unmatched closing parenthesis, as in
    // ^a)$.
    if (m_at < m_text.size()) return refuse_pattern("unexpected \"" + std::string(1, m_text[m_at]) + "\"");
    return expression;
  }

 private:
  bool at_end() const { return m_at >= m_text.size(); }
  char peek() const { return m_text[m_at]; }

  // Parentheses go around two or more choices because | binds loosest in GBNF: a|bc becomes ("a" |
  // "b" "c"), which can then stand inside a longer sequence.
  Result alternatives() {
    std::vector<std::string> choices;
    for (;;) {
      auto choice = sequence();
      if (!choice) return choice;
      choices.push_back(std::move(*choice));
      if (at_end() || peek() != '|') break;
      ++m_at;
    }
    if (choices.size() == 1) return choices.front();
    std::string out = "(";
    for (std::size_t i = 0; i < choices.size(); ++i) out += (i == 0 ? "" : " | ") + choices[i];
    return out + ")";
  }

  // Stops before | or ) without consuming it, leaving that to alternatives or to the group in
  // atom.
  Result sequence() {
    std::string out;
    while (!at_end() && peek() != '|' && peek() != ')') {
      auto item = atom();
      if (!item) return item;
      auto repeated = quantified(std::move(*item));
      if (!repeated) return repeated;
      out += (out.empty() ? "" : " ") + *repeated;
    }
    // Empty choices, as in (a|) or (), end up here, as does the empty pattern ^$.
    if (out.empty()) return refuse_pattern("an empty alternative");
    return out;
  }

  // Returns one GBNF unit, a literal, class, rule name or parenthesised group, so that a
  // quantifier added after it covers the whole item. The caller makes sure a character is left.
  Result atom() {
    const char c = peek();
    if (c == '(') {
      ++m_at;
      // Capturing and non-capturing groups give the same grammar, as only the matched text
      // matters. Lookaheads and named groups also start with (? and are refused.
      if (m_text.substr(m_at).starts_with("?:")) {
        m_at += 2;
      } else if (!at_end() && peek() == '?') {
        return refuse_pattern("group modifiers other than (?:...) cannot be followed");
      }
      auto inner = alternatives();
      if (!inner) return inner;
      if (at_end() || peek() != ')') return refuse_pattern("a group is not closed");
      ++m_at;
      return "(" + *inner + ")";
    }
    if (c == '[') return character_class();
    if (c == '.') {
      ++m_at;
      return std::string(m_any_char);
    }
    if (c == '\\') return escape();
    if (c == '*' || c == '+' || c == '?' || c == '{') return refuse_pattern("nothing to repeat before \"" + std::string(1, c) + "\"");
    if (c == '^' || c == '$') return refuse_pattern("anchors inside the pattern cannot be followed");
    // One character, all bytes of it when it is not ASCII.
    std::size_t length = 1;
    // The lead byte tells how long the UTF-8 character is. Keeping its bytes in one literal makes
    // é+ repeat the whole character and not its last byte.
    const auto lead = static_cast<unsigned char>(c);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    // substr stops at the end of the pattern, so a character cut short there cannot move the
    // position past it.
    const std::string_view character = m_text.substr(m_at, length);
    m_at += character.size();
    if (lead < 0x20 || lead == 0x7F) return refuse_pattern("a control character");
    // A quote stands escaped in the JSON text.
    if (character == "\"") return gbnf_literal("\\\"");
    return gbnf_literal(character);
  }

  Result escape() {
    ++m_at;
    if (at_end()) return refuse_pattern("the pattern ends in a backslash");
    const char c = peek();
    ++m_at;
    switch (c) {
      case 'd': return std::string("[0-9]");
      case 'w': return std::string("[0-9A-Za-z_]");
      // JSON text holds a line feed as the two characters backslash and n, so the literal matches
      // those two and not the raw byte. Tab and carriage return work the same way.
      case 'n': return gbnf_literal("\\n");
      case 't': return gbnf_literal("\\t");
      case 'r': return gbnf_literal("\\r");
      case '\\': return gbnf_literal("\\\\");
      case '"': return gbnf_literal("\\\"");
      default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Escaped punctuation stands for itself, as in \. for a dot. Other letters and digits, such as
    // \s or \1, have meanings of their own and are refused, not taken literally.
    if (byte < 0x80 && !base::is_ascii_alnum(c)) return gbnf_literal(std::string_view(&c, 1));
    return refuse_pattern("the escape \\" + std::string(1, c) + " cannot be followed");
  }

  Result character_class() {
    ++m_at;
    bool negated = false;
    if (!at_end() && peek() == '^') {
      negated = true;
      ++m_at;
    }
    std::string members;
    bool first = true;
    // A closing bracket right after the opening, or after ^, is a member: []a] holds ] and a.
    while (!at_end() && (peek() != ']' || first)) {
      first = false;
      unsigned char low = static_cast<unsigned char>(peek());
      ++m_at;
      if (low == '\\') {
        if (at_end()) return refuse_pattern("the pattern ends in a backslash");
        const char escaped = peek();
        ++m_at;
        if (escaped == 'd') {
          members += "0-9";
          continue;
        }
        if (escaped == 'w') {
          members += "0-9A-Za-z_";
          continue;
        }
        if (base::is_ascii_alnum(escaped)) {
          return refuse_pattern("the escape \\" + std::string(1, escaped) + " cannot be followed in a class");
        }
        low = static_cast<unsigned char>(escaped);
      }
      if (low >= 0x80) return refuse_pattern("a class of characters beyond ASCII cannot be followed");
      // JSON text writes these with two or more characters, which one class position cannot match.
      // A negated class may name them, since json_unsafe_members excludes them anyway.
      if (!negated && (low == '"' || low == '\\' || low < 0x20)) {
        return refuse_pattern("a class holding quotes, backslashes or control characters cannot be followed");
      }
      // A hyphen just before the closing bracket is an ordinary member, so [a-] holds a and the
      // hyphen.
      if (m_at + 1 < m_text.size() && peek() == '-' && m_text[m_at + 1] != ']') {
        const auto high = static_cast<unsigned char>(m_text[m_at + 1]);
        if (high == '\\' || high >= 0x80 || high < low) return refuse_pattern("a range of this class cannot be followed");
        // [ -~] spans the quote at 0x22 and is refused, while [#-Z] starts just after it and
        // passes.
        if (!negated && low <= '"' && high >= '"') return refuse_pattern("a range over the quote cannot be followed");
        m_at += 2;
        members += gbnf_class_member(low) + "-" + gbnf_class_member(high);
        continue;
      }
      members += gbnf_class_member(low);
    }
    if (at_end()) return refuse_pattern("a class is not closed");
    ++m_at;
    // [^,] also excludes the quote, the backslash and control characters, so it matches one raw
    // character, never a JSON escape, and cannot run past the string's closing quote.
    if (negated) return "[^" + members + json_unsafe_members() + "]";
    return "[" + members + "]";
  }

  std::expected<std::uint64_t, std::string> count() {
    std::uint64_t value = 0;
    const char* begin = m_text.data() + m_at;
    const char* end = m_text.data() + m_text.size();
    // from_chars takes no sign or space for an unsigned value. A number too large for 64 bits
    // fails here as well, with the same error.
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop == begin) return std::unexpected(std::string("pattern: a repeat count is missing"));
    if (value > MAX_PATTERN_REPEAT) {
      return std::unexpected("pattern: a repeat count above " + std::to_string(MAX_PATTERN_REPEAT));
    }
    m_at += static_cast<std::size_t>(stop - begin);
    return value;
  }

  Result quantified(std::string item) {
    if (at_end()) return item;
    const char c = peek();
    std::string out;
    if (c == '?' || c == '*' || c == '+') {
      ++m_at;
      out = item + c;
    } else if (c == '{') {
      ++m_at;
      auto low = count();
      if (!low) return std::unexpected(low.error());
      // {3} keeps the upper bound equal to the lower, {3,} clears it to mean no limit, and {3,5}
      // replaces it with 5.
      std::optional<std::uint64_t> high = *low;
      if (!at_end() && peek() == ',') {
        ++m_at;
        high.reset();
        if (!at_end() && peek() != '}') {
          auto upper = count();
          if (!upper) return std::unexpected(upper.error());
          high = *upper;
        }
      }
      if (at_end() || peek() != '}') return refuse_pattern("a repeat is not closed");
      ++m_at;
      if (high && *high < *low) return refuse_pattern("a repeat whose upper bound is below its lower one");
      if (high && *high == 0) return refuse_pattern("a repeat of zero times");
      out = gbnf_repeat(item, *low, high ? &*high : nullptr);
    } else {
      return item;
    }
    // In a regular expression a second mark changes how the first one matches, as in a+? or a++,
    // while GBNF would read it as another repeat.
    if (!at_end() && (peek() == '?' || peek() == '+' || peek() == '*' || peek() == '{')) {
      return refuse_pattern("lazy, possessive or repeated quantifiers cannot be followed");
    }
    return out;
  }

  // Views of the caller's strings, which have to outlive the parser; pattern_grammar uses it
  // within a single expression.
  std::string_view m_text;
  std::string_view m_any_char;
  std::size_t m_at = 0;
};

}  // namespace

std::expected<std::string, std::string> pattern_grammar(std::string_view pattern, std::string_view any_char) {
  return PatternParser(pattern, any_char).parse();
}

}  // namespace tavik::llm_worker
