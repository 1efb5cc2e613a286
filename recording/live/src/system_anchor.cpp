/*
 * Puts the system track's frames on the session's clock and gives those with samples a gain for
 * recognition. The first frame with a non-zero host_ns sets the start position, once; later the
 * position grows by sample counts alone. The peak is tracked before the gain is computed from the
 * tracked level.
 */
#include "live_gain.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/live_pipeline/live_echo.h"
#include "tavik/recorder_services/flight_recorder.h"

namespace tavik::live_pipeline {
namespace {

using detail::block_peak;
using detail::recognition_gain;
using detail::track_level;

constexpr float SYSTEM_GATE = 0.02F;
constexpr std::uint64_t ANCHOR_METRICS_EVERY_MS = 5000;

}  // namespace

std::optional<LiveFrame> SystemAnchor::on_frame(const TapFrame& frame) {
  if (!m_anchored && frame.host_ns != 0) {
    m_anchored = true;
    std::uint64_t offset_ms = 0;
    if (const auto origin = m_origin ? m_origin->get() : std::nullopt) {
      // The values are unsigned, so a frame stamped before the origin must give 0 rather than
      // wrap.
      const std::uint64_t offset_ns = frame.host_ns > *origin ? frame.host_ns - *origin : 0;
      if (offset_ns >= 1'000'000) {
        offset_ms = offset_ns / 1'000'000;
        TAVIK_LOG_INFO(log_target::LIVE_PIPELINE,
                       "live pipeline: system stream anchored {:.1f}s into the session (tap idle)",
                       static_cast<double>(offset_ms) / 1000.0);
      }
    }
    m_position_ms = offset_ms;
    if (m_offset_ms) m_offset_ms->store(offset_ms);
  }
  if (frame.samples.empty()) return std::nullopt;
  const float peak = block_peak(frame.samples);
  if (m_levels) m_levels->record_level(m_position_ms, peak);
  // Comes after record_level, which takes the frame's start. 320 samples give 320000 / 128 / 125 =
  // 20 ms.
  m_position_ms += frame.samples.size() * 1000 / 128 / 125;
  track_level(m_level, peak);
  const float gain = recognition_gain(m_level, peak, SYSTEM_GATE);
  if (m_position_ms >= m_next_metrics_ms) {
    m_next_metrics_ms = m_position_ms + ANCHOR_METRICS_EVERY_MS;
    if (m_flight_recorder) {
      recorder_services::record_agc_metrics(*m_flight_recorder, static_cast<std::int64_t>(m_position_ms), "system",
                                            gain, m_level, peak, SYSTEM_GATE);
    }
  }
  return LiveFrame{{frame.samples.begin(), frame.samples.end()}, gain};
}

}  // namespace tavik::live_pipeline
