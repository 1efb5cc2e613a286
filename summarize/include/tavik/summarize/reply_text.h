#pragma once
// The text cleaner and the list splitter that every text of a model's
// summary reply passes through.
//
// Lengths count Unicode scalar values; white space is the Unicode
// White_Space property. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::summarize {

// The most characters a cleaned text keeps.
inline constexpr std::size_t REPLY_TEXT_MAX_CHARS = 2000;

// Where a text comes from. A model's reply is cleaned in full. Text read
// from a stored summary was cleaned when the reply was first read; cleaning
// it again would drop a decoded "<" with everything after it and decode
// entity text a second time, so stored text is only trimmed, and what a
// build wrote reads back as written.
enum class TextOrigin : std::uint8_t { ModelReply, StoredSummary };

// Markup removed (a "<" opens a tag up to the next ">", an unclosed one
// drops the rest, a lone ">" goes), then &amp; &lt; &gt; &quot; &#39;
// &apos; &nbsp; decoded in that order (so angle brackets that decoding
// makes stay), trimmed, and cut to its first 2000 characters.
std::string clean_reply_text(std::string_view text);

// clean_reply_text for a model reply; the trimmed text for stored text.
std::string clean_text(std::string_view text, TextOrigin origin);

// One text to a list of non-empty cleaned items: "<item ...>" wrappers when
// the text holds "<item" (text outside the items is dropped, a missing
// closing tag runs to the end), else its lines with leading spaces, "*",
// "-" and "•" removed, else the whole text.
std::vector<std::string> split_reply_items(std::string_view text, TextOrigin origin = TextOrigin::ModelReply);

}  // namespace tavik::summarize
