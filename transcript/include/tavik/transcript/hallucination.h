#pragma once
// Stock phrases that speech recognisers trained on subtitled video invent
// over silence or music ("thanks for watching", "please subscribe"), and
// the long runs of one repeated line that a stalled decoder produces.
//
// Pure functions; any thread.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

// A text is a stock phrase when normalize_phrase gives exactly one of
// these, inner punctuation included.
inline constexpr std::array<std::string_view, 17> HALLUCINATION_PHRASES = {
    "subscribe",
    "please subscribe",
    "see you next time",
    "like and subscribe",
    "thanks for watching",
    "thank you for watching",
    "see you in the next video",
    "don't forget to subscribe",
    "transcription by castingwords",
    "thanks for watching this video",
    "please subscribe to my channel",
    "share this video with your friends",
    "subtitles by the amara.org community",
    "thanks for watching and see you next time",
    "thanks for watching, and don't forget to subscribe",
    "if you liked this video, please subscribe to my channel",
    "please subscribe and share this video with your friends",
};

// Trimmed, without the leading ">" marks of a quoted reply, lower-cased,
// and stripped at both ends of every character that is neither a letter
// nor a digit.
std::string normalize_phrase(std::string_view text);

// True when the text is one of the stock phrases.
bool filter_hallucinations(std::string_view text);

// Removes, from every track, the segments that are stock phrases and then
// every repeat in a run of four or more consecutive segments with the same
// normalised text (the first of the run stays). Returns how many segments
// were removed in all.
std::size_t filter_transcript_hallucinations(SessionTranscript& transcript);

}  // namespace tavik::transcript
