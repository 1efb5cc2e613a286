#pragma once
// The text layer of an iCalendar (ICS) feed: logical lines from folded
// text, content lines cut into name, parameters and value, text escapes,
// parameters and the weekday entries of recurrence rules.
//
// Readers of unfolded text take it line by line with for_each_ics_line.
// Component markers ("BEGIN:VEVENT" ...) are whole lines, compared byte for
// byte. Quotes in parameters are not honoured: a ":" or ";" inside a quoted
// value ends the piece there, as the feeds this program reads expect.
//
// All functions are pure, work on bytes (folding may split a UTF-8
// sequence; unfolding joins it again) and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::integrations {

// The text as logical lines, each ended by one LF: cut at every LF, CRs at
// a piece's end removed, and a piece that begins with a space or a tab
// appended, without that one character, to the line before it.
std::string unfold_ics_lines(std::string_view text);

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

struct ContentLine {
  std::string_view name;    // before the first ";" of the part before ":"
  std::string_view params;  // after that ";" (empty without one)
  std::string_view value;   // after the first ":"
};

// None for a line without ":".
std::optional<ContentLine> split_content_line(std::string_view line);

// The rest of the last ";"-piece of the parameter text that begins with
// `prefix` (for example "CN="), with all leading and trailing double quotes
// removed; none without such a piece.
std::optional<std::string_view> find_param(std::string_view params, std::string_view prefix);

// The first "TZID=" piece's rest without surrounding double quotes (it may
// be empty); none without one.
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

// The entry after trimming white space: "SU" (1, 0), "-1SU" (-1, 0),
// "+2MO" (2, 1); none for a list, a lone sign or an unknown weekday.
std::optional<BydayEntry> parse_byday_entry(std::string_view text);

// A whole signed decimal number: an optional "+" or "-", then digits only;
// none for anything else or a value beyond 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace tavik::integrations
