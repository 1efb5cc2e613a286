#pragma once
// Turns the timed entries of one live Whisper decode into timed words and
// compares the words of two consecutive decodes of the live window. The
// speech window uses the comparisons to decide which words are settled and
// where the window may be cut. Words are compared by their normalised keys
// (transcript::normalize_word), so case and punctuation do not count as
// disagreement. Times are window time (ms from the window's first sample).
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/providers_local/timed_word.h"

namespace tavik::providers_local::streaming {

// Two words may pair in a run only when their starts differ by at most this.
inline constexpr std::int64_t RUN_START_TOLERANCE_MS = 1000;
// Shortest run find_run_alignment accepts.
inline constexpr std::size_t MIN_RUN_WORDS = 3;
// The tolerance the speech window passes to find_agreement_anchor.
inline constexpr std::int64_t ANCHOR_TOLERANCE_MS = 150;

// Positions after a matched word or run: counts of words up to and
// including it, in the new and in the previous list.
struct AgreementMatch {
  std::size_t new_count = 0;
  std::size_t previous_count = 0;
  bool operator==(const AgreementMatch&) const = default;
};

// Every start clamped to [0, window_ms], every end to [its start, window_ms].
std::vector<TimedSegment> clamp_segments(std::vector<TimedSegment> entries, std::int64_t window_ms);

// The units a text is compared by: its pieces between white space, and
// inside a piece of Chinese, Japanese or Korean script the words a
// dictionary-based word break finds (punctuation stays with the unit
// before it). Scripts written without spaces would otherwise give one
// unit per clause, or none at all.
std::vector<std::string> word_units(std::string_view text);

// The words of the entries, in order: an entry's units share its time
// evenly (integer division, the last ending exactly at the entry's end).
std::vector<TimedWord> segments_to_words(const std::vector<TimedSegment>& entries);

// Leading positions at which both lists have the same normalised word.
std::size_t common_prefix_len(const std::vector<TimedWord>& previous, const std::vector<TimedWord>& next);

// A run of at least three agreeing words, starting at or after `from` in
// both lists within a second of each other, where two decodes agree only
// up to the words already finalised.
std::optional<AgreementMatch> find_run_alignment(const std::vector<TimedWord>& previous,
                                                 const std::vector<TimedWord>& next, std::size_t from);

// The latest new word whose clipped end lies in [low, high] and which has a
// partner of the same text in the previous list, clipped end within
// `tolerance` and also in [low, high]; paired with its earliest partner.
std::optional<AgreementMatch> find_agreement_anchor(const std::vector<TimedWord>& previous,
                                                    const std::vector<TimedWord>& next, std::int64_t low,
                                                    std::int64_t high, std::int64_t tolerance);

// min(end, next word's start) when a next word exists, else the end.
std::int64_t clipped_end(const std::vector<TimedWord>& words, std::size_t index);

}  // namespace tavik::providers_local::streaming
