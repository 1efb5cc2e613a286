#pragma once
// When a live track's audio clock is recorded against the wall clock in
// telemetry.jsonl (anchor records). Within each 5000 ms window of audio
// the point with the smallest wall-minus-audio gap (the earliest-delivered
// samples) is recorded once, at the window's end; a jump of the gap by
// more than 250 ms (a stall) is recorded at once, with the window's best
// point before it when that was not recorded yet.
//
// Thread contract: one clock per live track, used by its realtime task
// only.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tavik::recorder_services {

inline constexpr std::uint32_t ANCHOR_WINDOW_MS = 5000;
inline constexpr std::int64_t ANCHOR_JUMP_MS = 250;

struct AnchorClock {
  // (audio position in ms, wall-clock ms) of the window's best point.
  std::optional<std::pair<std::uint32_t, std::int64_t>> best;
  bool emitted = false;  // best has been recorded
  std::uint32_t checkpoint_ms = 0;
  std::uint64_t samples_fed = 0;
};

struct Anchor {
  std::uint32_t audio_ms = 0;
  std::int64_t wall_ms = 0;
  bool operator==(const Anchor&) const = default;
};

// Feeds `samples` more samples of the track (at `rate` Hz, 0 counted as
// 1; the track starts at `offset_ms`) delivered at wall-clock `now_ms`,
// and returns the anchors to record now, oldest first.
std::vector<Anchor> advance_anchor_clock(AnchorClock& clock, std::uint64_t samples, std::uint32_t rate,
                                         std::uint32_t offset_ms, std::int64_t now_ms);

}  // namespace tavik::recorder_services
