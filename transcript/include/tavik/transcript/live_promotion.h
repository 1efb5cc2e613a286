#pragma once
// Promotion of the live transcript: when a recording stops, its final live
// lines can become the session transcript without a second recognition
// pass. This holds the measures that decide whether the lines are fit
// (bleed_rate, pooled_dup_rate), the cross-track clean-up of lines that
// only repeat the other track, the assembly of the document, and the
// per-line bleed score the live pipeline uses while recording.
//
// Lines are compared by the words of their comparison text
// (normalize_for_comparison); two words are partners when their first
// four characters agree, or, for a word shorter than four characters,
// when they are equal.
//
// Pure functions over the caller's values; any thread. The judge is the
// caller's and is called on the calling thread.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/transcript/promotion_types.h"
#include "tavik/transcript/text_compare.h"

namespace tavik::transcript {

// A line's comparison text and the set of its consecutive word pairs.
struct LineKey {
  std::string comparison;
  std::set<WordPair> pairs;
  const PromoteLine* line = nullptr;
};
std::vector<LineKey> line_keys(std::span<const PromoteLine> lines);

bool words_are_partners(std::string_view a, std::string_view b);

// The share of the words of a that find a partner in b, each word of b
// serving once; 0 for an empty a.
float word_overlap(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);

// Whether the words of w appear in order in v with at most max_misses
// words missing; a miss exhausts the scan, so only trailing words may
// be missed.
bool words_in_order(const std::vector<std::string_view>& w, const std::vector<std::string_view>& v,
                    std::size_t max_misses);

// A microphone line of more than three words that is the pooled words of
// two or more system lines near it: the index (into `system`) of the one
// closest in time.
std::optional<std::size_t> find_pooled_duplicate(const LineKey& mic, std::span<const LineKey> system);

// The share of microphone lines of four words or more whose words (75 %)
// stand in the system lines within 20 s.
float bleed_rate(std::span<const PromoteLine> lines);
// The share of microphone lines of four words or more that
// find_pooled_duplicate answers for.
float pooled_dup_rate(std::span<const PromoteLine> lines);

// For a microphone line of four words or more: the share of its words
// found in the recent system lines within window_ms; none otherwise.
std::optional<float> live_bleed_score(const PromoteLine& line, std::span<const PromoteLine> recent,
                                      std::uint32_t window_ms);

// The lines without the copies that only repeat the other track, in input
// order. A microphone line that matches a system line near it is bleed and
// goes, unless the judge says the system copy came back from the user
// (then the system line goes). When the judge cannot tell, both stay:
// the copy is dropped later by its audio level, and no speech is lost.
std::vector<PromoteLine> dedup_live_finals(std::span<const PromoteLine> lines, const EchoJudgeFn& judge);

// The session transcript of the lines: each kept line becomes one segment
// of the chunk it starts in (the last chunk whose offset is not after it),
// on that chunk's clock; every chunk gets a microphone and a system track.
SessionTranscript promote_live_transcript_segments(std::span<const PromoteLine> lines,
                                                   std::span<const EchoChunk> chunks, const std::string& session_id,
                                                   const std::string& engine_tag,
                                                   std::int64_t transcribed_at_unix_seconds, const EchoJudgeFn& judge);

// The same for a phone session: microphone lines only, and every chunk
// holds its microphone track alone.
SessionTranscript promote_mic_only_transcript(std::span<const PromoteLine> lines, std::span<const EchoChunk> chunks,
                                              const std::string& session_id, const std::string& engine_tag,
                                              std::int64_t transcribed_at_unix_seconds);

}  // namespace tavik::transcript
