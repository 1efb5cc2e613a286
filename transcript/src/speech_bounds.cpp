/*
 * Narrows a time range of audio to the part with sound near its loudest level. It measures 100 ms
 * frames, derives a threshold from the peak, and spans the first to the last frame that reaches
 * it, widened by a margin but kept within the range. An empty or too quiet range gives no result.
 */
#include "tavik/transcript/speech_bounds.h"

#include <algorithm>
#include <vector>

#include "clock_math.h"
#include "tavik/transcript/audio_levels.h"

namespace tavik::transcript {
namespace {

constexpr std::uint64_t FRAME_MS = 100;
constexpr std::uint64_t MARGIN_MS = 120;
constexpr float FLOOR_DBFS = -55.0f;
constexpr float RANGE_DB = 20.0f;
// A frame starting this close to the end of the 32-bit clock is not measured.
constexpr std::uint64_t LAST_FRAME_START = 4294967196ull;

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> speech_bounds(const WavAudio& audio, std::uint32_t from_ms,
                                                                     std::uint32_t to_ms) {
  const std::uint64_t end = std::min<std::uint64_t>(audio.duration_ms(), to_ms);
  if (from_ms >= end) return std::nullopt;

  struct Frame {
    std::uint64_t start_ms;
    float level;
  };
  std::vector<Frame> frames;
  for (std::uint64_t start = from_ms;; start += FRAME_MS) {
    const std::uint64_t frame_end = std::min(start + FRAME_MS, end);
    const float level = start >= LAST_FRAME_START ? SILENT_DBFS : span_level_dbfs(audio, start, frame_end);
    frames.push_back(Frame{start, level});
    // Tested after the push, so there is at least one frame; the last may be shorter than 100 ms.
    if (start + FRAME_MS >= end) break;
  }
  const float peak = std::max_element(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) {
                       return a.level < b.level;
                     })->level;
  if (peak < FLOOR_DBFS) return std::nullopt;
  // A peak of -20 gives -40; a peak of -40 gives -55, not -60. The peak frame itself passes, so
  // both searches below find a frame.
  const float threshold = std::max(peak - RANGE_DB, FLOOR_DBFS);
  const auto loud = [&](const Frame& f) { return f.level >= threshold; };
  const std::uint64_t first = std::find_if(frames.begin(), frames.end(), loud)->start_ms;
  const std::uint64_t last = std::find_if(frames.rbegin(), frames.rend(), loud)->start_ms;
  const std::uint64_t start_ms = std::max<std::uint64_t>(first >= MARGIN_MS ? first - MARGIN_MS : 0, from_ms);
  // last is the start of its frame, so the frame's length is added too: 2000 gives 2220.
  const std::uint64_t end_ms = std::min<std::uint64_t>(detail::saturating_add_ms(last, FRAME_MS + MARGIN_MS), end);
  return std::pair{static_cast<std::uint32_t>(start_ms), static_cast<std::uint32_t>(end_ms)};
}

}  // namespace tavik::transcript
