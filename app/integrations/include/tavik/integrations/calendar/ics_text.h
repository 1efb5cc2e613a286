#pragma once
// The text layer of an iCalendar (ICS) feed: logical lines from folded
// text, content lines cut into name, parameters and value, text escapes,
// parameters and the weekday entries of recurrence rules.
//
// Readers of unfolded text take it line by line with for_each_ics_line.
// Names (components, properties, parameters) compare in any case, as the
// format says; a component marker ("BEGIN:VEVENT" ...) is a whole line.
// A parameter value in double quotes may hold ":", ";" and ",": content
// lines and parameter lists are cut only outside quotes.
//
// All functions are pure, work on bytes (folding may split a UTF-8
// sequence; unfolding joins it again) and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/base/ascii_case.h"

namespace tavik::integrations {

// The text as logical lines, each ended by one LF: cut at every LF, CRs at
// a piece's end removed, and a piece that begins with a space or a tab
// appended, without that one character, to the line before it. Unfolded
// text unfolds to itself. Written for any unit, so that UTF-16 text can be
// unfolded before it is decoded.
template <class Unit>
std::basic_string<Unit> unfold_lines(std::basic_string_view<Unit> text) {
  std::basic_string<Unit> out;
  out.reserve(text.size() + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(Unit('\n'), start);
    if (end == std::basic_string_view<Unit>::npos) end = text.size();
    std::basic_string_view<Unit> piece = text.substr(start, end - start);
    while (!piece.empty() && piece.back() == Unit('\r')) piece.remove_suffix(1);
    if (!piece.empty() && (piece.front() == Unit(' ') || piece.front() == Unit('\t')) && !out.empty()) {
      if (out.back() == Unit('\n')) out.pop_back();
      out.append(piece.substr(1));
    } else {
      out.append(piece);
    }
    out.push_back(Unit('\n'));
    start = end + 1;
  }
  return out;
}

inline std::string unfold_ics_lines(std::string_view text) { return unfold_lines(text); }

// Calls `line` for every line of unfolded text (cut at LF, CRs at a line's
// end removed), in order.
template <class F>
void for_each_ics_line(std::string_view unfolded, F&& line) {
  std::size_t start = 0;
  while (start < unfolded.size()) {
    std::size_t end = unfolded.find('\n', start);
    if (end == std::string_view::npos) end = unfolded.size();
    std::string_view text = unfolded.substr(start, end - start);
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line(text);
    start = end + 1;
  }
}

// Every value is trimmed by one rule, base::trim_ascii_white: ASCII white
// space (space, tab, CR, LF, form feed, vertical tab) off both ends.

// Whether a feed's name is `name` in any case (names compare as ASCII).
// Cheap tests come first, inline: most names a line is tried against
// differ in length or first letter, and most feeds write names in the
// capitals they are compared with.
[[gnu::always_inline]] constexpr bool ics_name_is(std::string_view text, std::string_view name) {
  return text.size() == name.size() &&
         (std::char_traits<char>::compare(text.data(), name.data(), name.size()) == 0 ||
          ((text[0] | 0x20) == (name[0] | 0x20) && base::equals_ignoring_ascii_case(text, name)));
}

// Whether the line may be a component marker: it begins with the "B" of
// BEGIN or the "E" of END, in either case. Readers skip the marker tests
// for every other line, which is most of them.
constexpr bool may_mark_component(std::string_view line) {
  return !line.empty() && ((line[0] | 0x20) == 'b' || (line[0] | 0x20) == 'e');
}

// Whether the line is the marker "<verb>:<component>" ("BEGIN:VEVENT"),
// both words in any case and nothing else on the line.
[[gnu::always_inline]] inline bool is_component_marker(std::string_view line, std::string_view verb,
                                                       std::string_view component) {
  return line.size() == verb.size() + 1 + component.size() && line[verb.size()] == ':' &&
         ics_name_is(line.substr(0, verb.size()), verb) && ics_name_is(line.substr(verb.size() + 1), component);
}

struct ContentLine {
  std::string_view name;    // before the first ";" of the part before ":"
  std::string_view params;  // after that ";" (empty without one)
  std::string_view value;   // after the first ":" outside double quotes
};

// None for a line without ":". A line whose every ":" stands inside quotes
// (Outlook's DTSTART;TZID="Zone:20200609T090000") has its value after the
// last ":", without the closing quote, and its parameters before it.
std::optional<ContentLine> split_content_line(std::string_view line);

// The value of the last parameter whose name is `name` (upper case; the
// feed's may be in any case), with all leading and trailing double quotes
// removed; none without such a parameter.
std::optional<std::string_view> find_param(std::string_view params, std::string_view name);

// The first TZID parameter's value without surrounding double quotes (it
// may be empty); none without one.
std::optional<std::string_view> find_tzid_param(std::string_view params);

// "\," → ",", "\;" → ";", "\n" and "\N" → line feed, "\\" → "\"; any other
// escaped character keeps its backslash, and so does a final lone one.
std::string unescape_ics_text(std::string_view text);

// One BYDAY entry: an optional signed ordinal, then a two-letter weekday.
struct BydayEntry {
  std::int64_t ordinal = 1;  // 1 when none was written
  int weekday = 0;           // 0 = Sunday ... 6 = Saturday
  bool has_ordinal = false;  // "2TU" and "-1FR" have one, "TU" does not
};

// The weekday of a two-letter name in any case ("SU" 0 ... "SA" 6).
std::optional<int> parse_weekday_name(std::string_view text);

// The entry after trimming white space: "SU" (1, 0), "-1SU" (-1, 0),
// "+2MO" (2, 1); none for a list, a lone sign or an unknown weekday.
std::optional<BydayEntry> parse_byday_entry(std::string_view text);

// A whole signed decimal number: an optional "+" or "-", then digits only;
// none for anything else or a value beyond 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// The signed decimal field of `width` characters at `at` ("+5" and "-5"
// count their sign); none when the text is too short or the field does
// not read.
std::optional<std::int64_t> parse_decimal_field(std::string_view text, std::size_t at, std::size_t width);

// Calls `piece` for every piece of `list` cut at `separator`, in order.
template <class F>
void for_each_piece(std::string_view list, char separator, F&& piece) {
  while (true) {
    const std::size_t end = list.find(separator);
    piece(list.substr(0, end));
    if (end == std::string_view::npos) return;
    list.remove_prefix(end + 1);
  }
}

// Calls `part(key, value)` for every "KEY=value" part of a recurrence rule
// (cut at ";", then at the part's first "="; parts without "=" skipped).
template <class F>
void for_each_rule_part(std::string_view rule, F&& part) {
  for_each_piece(rule, ';', [&](std::string_view piece) {
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) part(piece.substr(0, eq), piece.substr(eq + 1));
  });
}

}  // namespace tavik::integrations
