#pragma once
// When each finally recognised word was first seen. A live track's
// consumer keeps the words of its latest interim result with the
// wall-clock time each was first seen; a final result is aligned with them
// (longest common subsequence of normalized words), so every final word
// carries the first-seen time of the interim word it matches, for the
// telemetry words records.
//
// Thread contract: one history per live track, used by its consumer only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/recorder_services/telemetry_record.h"

namespace tavik::recorder_services {

// Most words an interim update keeps.
inline constexpr std::size_t WORD_HISTORY_LIMIT = 400;

struct WordHistory {
  // (normalized word, first-seen wall-clock ms), in the interim's order.
  std::vector<std::pair<std::string, std::int64_t>> words;
};

// Letters, digits (Unicode alphabetic or numeric) and apostrophes of the
// word, each in its full lower-case form; everything else dropped.
std::string normalize_word(std::string_view word);

// For each new word, the index of the history word it matches, or none.
std::vector<std::optional<std::size_t>> align_words(const std::vector<std::string>& history,
                                                    const std::vector<std::string>& words);

// An interim result's text replaces the history (at most its last 400
// words); words matched with the history keep their first-seen time, new
// ones get now_ms.
void track_interim_words(WordHistory& history, std::string_view interim_text, std::int64_t now_ms);

// A final result's word as the engine gives it.
struct FinalWord {
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

// The entries of a words record; history up to the last matched word is
// consumed.
std::vector<WordEntry> stamp_final_words(WordHistory& history, const std::vector<FinalWord>& words);

}  // namespace tavik::recorder_services
