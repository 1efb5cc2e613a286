#pragma once
// Operations on one transcript segment that keep its text, its words and
// its times in agreement when the text or the bounds change.
//
// A segment's words agree with its text when they are empty, or when
// their texts joined with single spaces equal the text byte for byte and
// every word lies inside the segment. Documents may hold segments that
// break this (a text edited without its words); consumers of word times
// test it with segment_words_match_text first.
//
// All functions work in place on a segment the caller owns, do no I/O,
// take no locks and cannot fail. Any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

bool segment_words_match_text(const Segment& segment);

// Removes the first n white-space words of the text and moves the start
// forward: onto word n when the segment has one word per text word, else
// in proportion. n = 0 or n ≥ the word count changes nothing.
void drop_leading_words(Segment& segment, std::size_t n);

// Replaces the text and keeps the word times where the new text's pieces
// (split at single spaces) can be laid over the old words one for one;
// otherwise the words are removed. The bounds never change.
void set_text_keep_words(Segment& segment, std::string_view new_text);

// Replaces the text with an edited version and re-times its words by
// aligning them with the old ones (longest common subsequence over
// letters and digits, case-folded). When fewer than half of the new words
// align, or the text is not single-spaced, the words are removed.
void apply_polished_text(Segment& segment, std::string_view new_text);

// Cuts the segment at `cut_ms`. False when nothing remains before the cut
// (the caller removes the segment).
[[nodiscard]] bool truncate_segment_at(Segment& segment, std::uint32_t cut_ms);

// Moves every word into [lo_ms, hi_ms]: start = min(max(start, lo), hi),
// then end = min(max(end, start), hi).
void clamp_words(std::vector<Word>& words, std::uint32_t lo_ms, std::uint32_t hi_ms);

// Keeps the segments whose mask entry is true, in order; a segment beyond
// the end of the mask is kept.
void retain_by_mask(std::vector<Segment>& segments, const std::vector<bool>& mask);

}  // namespace tavik::transcript
