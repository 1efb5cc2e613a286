#pragma once
// Fitting transcripts into a model's context without a tokenizer.
//
// estimate_tokens prices a text: dense scripts (Thai, Lao, Myanmar, Hangul,
// Khmer, kana, CJK ideographs) one token per character, everything else
// 0.34, summed and rounded up in single precision (so 150 ordinary
// characters cost 51, not the 52 double precision gives). Every budget,
// room, overhead and cost of the summarization engine is in these units.
//
// split_transcript_windows cuts a transcript into consecutive windows that
// each fit a budget. Turns ("[HH:MM:SS] **Name**: words" and the unstamped
// lines that follow) stay whole unless one alone is too large; such a turn
// is cut at word boundaries and every piece repeats its stamp and speaker,
// so each window still reads as a transcript. Windows never overlap and
// repeat no text.
//
// White space is the Unicode White_Space property. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::summarize {

std::uint64_t estimate_tokens(std::string_view text);

// Whether the line begins with "[dd:dd:dd]" and has at least 11 bytes.
bool is_stamped_line(std::string_view line);

// The turns of a transcript, in order: lines with trailing white space
// removed; blank lines, Markdown headings ("#...") and italic notes
// ("_..._") dropped; a stamped line starts a turn and other lines continue
// it (lines before the first stamp form the first turn).
std::vector<std::string> split_transcript_lines(std::string_view transcript);

// The windows of a transcript for a budget, in order. A window costs the
// sum over its pieces of their estimate plus one (the joining line feed);
// a piece dearer than the budget still gets a window of its own. Empty when
// the transcript holds no turn.
std::vector<std::string> split_transcript_windows(std::string_view transcript, std::uint64_t budget);

}  // namespace tavik::summarize
