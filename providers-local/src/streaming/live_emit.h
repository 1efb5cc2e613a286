#pragma once
// Building and sending the Final and Interim events of live recognition,
// shared by the live Whisper and Nemotron sessions, with the audio helpers
// of a live decode. Final text is masked word by word and interim text as a
// whole, so that no profane word reaches the live captions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "tavik/providers_local/live_asr_engine.h"
#include "tavik/providers_local/timed_word.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::providers_local::streaming {

// Final events are split where the gap between two words reaches this.
inline constexpr std::int64_t FINAL_GAP_MS = 2000;

// x / 32768 for every sample.
std::vector<float> pcm_i16_to_f32(std::span<const std::int16_t> samples);

// Quiet speech raised towards an RMS of 0.1 with at most 12× gain; loud
// audio is never lowered and near-silence (RMS below 1e-4) is left alone.
std::vector<float> normalize_loudness(std::vector<float> samples);

struct JoinedWords {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
// The words' trimmed texts joined with single spaces, from the first
// word's start to the last word's end; none for no words.
std::optional<JoinedWords> join_words(const std::vector<TimedWord>& words);

// Runs of words, a new run starting at every word that begins `gap_ms` or
// more after the previous word's end.
std::vector<std::vector<TimedWord>> split_at_gaps(const std::vector<TimedWord>& words, std::int64_t gap_ms);

// The Final segment of the words: each word masked and trimmed (empty ones
// dropped), times within 0..u32 and monotone inside [first start, last
// end]; its text is the words joined with single spaces. None when no word
// is left.
std::optional<transcript::Segment> build_final_segment(const std::vector<TimedWord>& words);

// The Interim event of the words (masked as a whole, no word list); none
// for no words.
std::optional<LiveEvent> interim_event(const std::vector<TimedWord>& words);

// Sends the words as one Final (waiting for channel space; a failed send
// is ignored) and appends the segment to the session's list.
void emit_final_segment(const std::vector<TimedWord>& words, LiveEventSender* events,
                        std::vector<transcript::Segment>& segments);

}  // namespace tavik::providers_local::streaming
