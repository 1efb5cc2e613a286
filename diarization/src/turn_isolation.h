#pragma once
// When a cluster's turn counts as isolated: no other speaker talks within a
// margin of it. The clip builder and voiceprint matching both try ever
// smaller margins until enough turns qualify; the last is used whatever it
// gives.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "audio_units.h"
#include "tavik/diarization/cluster_turns.h"

namespace tavik::diarization {

inline constexpr std::array<std::uint32_t, 3> ISOLATION_MARGINS_MS = {2000, 1000, 400};

// Whether another speaker's span overlaps the turn widened by the margin
// on both sides (sums saturate).
inline bool meets_other_speaker(const ClusterTurn& turn, std::uint32_t margin, const std::vector<OtherSpan>& others) {
  const std::uint32_t end = saturating_add(turn.start_ms, turn.usable_ms);
  const std::uint32_t from = saturating_sub(turn.start_ms, margin);
  const std::uint32_t to = saturating_add(end, margin);
  return std::any_of(others.begin(), others.end(),
                     [&](const OtherSpan& other) { return other.start_ms < to && from < other.end_ms; });
}

}  // namespace tavik::diarization
