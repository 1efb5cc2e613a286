#pragma once
// Stock phrases that speech recognisers trained on subtitled video invent
// over silence or music ("thanks for watching", "please subscribe"), and
// the long runs of one repeated line that a stalled decoder produces.
//
// Pure functions (the levels callback aside); any thread.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// The level (dBFS) of each segment of a track over its own audio, in
// segment order; empty when it cannot be told (track_segment_levels).
using TrackLevels = std::function<std::vector<float>(const TrackTranscript&)>;

// Removes, from every track, the segments that are stock phrases and then
// every repeat in a run of four or more consecutive segments with the same
// normalised text. Of a run, the segment over the loudest stretch of the
// track's own audio stays (`levels`, asked once per track after the stock
// phrases are gone): a decoder that writes one line in every window puts
// it over room noise and over speech alike, and the line over speech is
// the one worth keeping. Without levels (none given, or none for a track)
// or on a tie, the first of the run stays. Returns how many segments were
// removed in all.
std::size_t filter_transcript_hallucinations(SessionTranscript& transcript, const TrackLevels& levels = {});

}  // namespace tavik::transcript
