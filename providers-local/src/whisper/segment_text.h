#pragma once
// How the text, words and times of decoded Whisper segments are cleaned:
// control characters and replacement characters out, non-speech segments
// recognised, tokens grouped into words, and batch segments trimmed to the
// audio that is actually voiced. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/transcript/session_transcript.h"

namespace tavik::providers_local::whisper_text {

// Without control characters (U+0000–U+001F, U+007F–U+009F, tabs and line
// breaks included) and U+FFFD, then trimmed of white space.
std::string clean_segment_text(std::string_view text);

// True for text that carries no speech: nothing but white space, tags such
// as "[BLANK_AUDIO]", "(music)" or "*laughs*", and characters that are not
// letters or numbers. Words next to a tag ("(laughs) we agreed") make it
// speech.
bool is_non_speech_text(std::string_view text);

// One decoded text token: its bytes and its times in ms.
struct TokenPiece {
  std::string bytes;
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
};

struct TokenWord {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const TokenWord&) const = default;
};

// Groups a segment's text tokens into words: a token whose bytes begin
// with an ASCII white-space byte opens a word, any other continues the
// current one. Bytes are joined before decoding, so a character split
// across tokens comes back whole. Each word is cleaned (empty ones are
// skipped); its start is clamped into [t0, t1] and never before the start
// of the word before it, its end into [start, t1].
std::vector<TokenWord> group_token_words(const std::vector<TokenPiece>& tokens, std::int64_t t0_ms, std::int64_t t1_ms);

// The voiced part of [start_ms, end_ms): from the first 20 ms window whose
// RMS reaches 0.006 to the end of the last one (the end also stops at the
// audio's end); none when no window is voiced or the span would be empty.
std::optional<std::pair<std::uint64_t, std::uint64_t>> voiced_span(std::span<const float> samples,
                                                                   std::uint64_t start_ms, std::uint64_t end_ms);

// Moves each segment's start and end onto the first and last 20 ms window
// whose RMS reaches 0.006 inside the segment (the end also stops at the
// audio's end), clamping the words into the new bounds. A segment without
// any voiced window, or whose voiced span would be empty, stays unchanged.
void trim_to_voiced(std::vector<transcript::Segment>& segments, std::span<const float> samples);

}  // namespace tavik::providers_local::whisper_text
