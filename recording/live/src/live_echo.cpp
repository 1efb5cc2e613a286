#include "tavik/live_pipeline/live_echo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "tavik/audio_engine/xcorr.h"
#include "tavik/base/log.h"
#include "tavik/denoise/echo_canceller.h"

namespace tavik::live_pipeline {
namespace {

constexpr std::string_view LOG_TARGET = "recording::live_pipeline";
constexpr std::uint64_t RATE = 16000;
constexpr std::uint32_t SILENT_FRAMES_BYPASS = 100;   // 1 s of silent reference
constexpr std::uint64_t LOG_EVERY_SAMPLES = 480000;   // 30 s of microphone audio
constexpr std::uint32_t OUT_OF_WINDOW_REANCHOR = 25;  // 250 ms misaligned
constexpr std::int64_t REANCHOR_LEAD = 1600;          // 100 ms of reference kept ahead
constexpr std::uint64_t FAR_BEHIND_LIMIT = 16000;     // wait only while under 1 s behind
constexpr std::uint64_t PROBE_EARLY_STEP = 32000;     // every 2 s until three agree
constexpr std::uint64_t PROBE_LATE_STEP = 160000;     // then every 10 s
constexpr std::size_t PROBE_MAX_LAG = 4000;
constexpr float PROBE_MIN_RMS = 0.002F;
constexpr float PROBE_SURE = 10.0F;
constexpr float PROBE_CONSISTENT = 5.0F;
constexpr std::int64_t PROBE_AGREE = 321;
constexpr std::int64_t PROBE_APPLY_DIFFERENCE = 160;
constexpr std::int64_t PROBE_REFERENCE_LEAD = 320;  // 20 ms
constexpr auto STREAK_GAP = std::chrono::seconds(5);
constexpr auto STREAK_LOST = std::chrono::seconds(30);
constexpr float TARGET_LEVEL = 0.15F;
constexpr float LEVEL_FLOOR = 0.002F;

float block_peak(std::span<const std::int16_t> samples) {
  std::int32_t peak = 0;
  for (const std::int16_t s : samples) peak = std::max(peak, std::min<std::int32_t>(std::abs(std::int32_t{s}), 32767));
  return static_cast<float>(peak) / 32768.0F;
}

// The slow level tracker shared by both tracks' recognition gain.
void track_level(float& level, float peak) {
  if (peak > LEVEL_FLOOR) level += (peak - level) * (peak > level ? 0.5F : 0.05F);
}

float recognition_gain(float level, float peak, float gate) {
  const float target = std::clamp(TARGET_LEVEL / std::max(level, LEVEL_FLOOR), 1.0F, 8.0F);
  if (target <= 1.0F || peak < gate || level < gate) return 1.0F;
  return target;
}

std::string similar_suffix(std::uint32_t count) {
  return count == 0 ? std::string() : " (" + std::to_string(count) + " similar suppressed)";
}

std::expected<denoise::EchoCanceller, std::string> default_canceller() { return denoise::EchoCanceller::create(); }

}  // namespace

void PositionedRing::append_at(std::uint64_t position, std::span<const std::int16_t> samples) {
  if (m_samples.empty()) {
    m_start = position;
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
  } else {
    const std::uint64_t end_position = end();
    if (position > end_position) {
      const std::uint64_t gap = position - end_position;
      if (gap > m_max_len) {
        m_samples.clear();
        m_start = position;
      } else {
        m_samples.insert(m_samples.end(), gap, 0);
      }
      m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    } else {
      const std::uint64_t skip = end_position - position;
      if (skip < samples.size()) m_samples.insert(m_samples.end(), samples.begin() + skip, samples.end());
    }
  }
  if (m_samples.size() > m_max_len) {
    const std::size_t drop = m_samples.size() - m_max_len;
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(drop));
    m_start += drop;
  }
}

bool PositionedRing::take_frame_at(std::uint64_t a, std::span<std::int16_t> out) {
  if (m_samples.empty() || a >= end()) return false;
  std::fill(out.begin(), out.end(), std::int16_t{0});
  const std::uint64_t from = std::max(a, m_start);
  const std::uint64_t to = std::min(a + out.size(), end());
  for (std::uint64_t pos = from; pos < to; ++pos) out[pos - a] = m_samples[pos - m_start];
  const std::uint64_t drop_to = std::min(a + out.size(), end());
  if (drop_to > m_start) {
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(drop_to - m_start));
    m_start = drop_to;
  }
  return true;
}

void MicTimeOrigin::set_once(std::uint64_t host_ns) {
  std::uint64_t unset = 0;
  m_ns.compare_exchange_strong(unset, host_ns);
}

std::optional<std::uint64_t> MicTimeOrigin::get() const {
  const std::uint64_t ns = m_ns.load();
  return ns == 0 ? std::nullopt : std::optional<std::uint64_t>(ns);
}

LiveEcho::LiveEcho(LiveEchoInputs inputs) : m_in(std::move(inputs)) {
  if (!m_in.make_canceller) m_in.make_canceller = default_canceller;
  auto canceller = m_in.make_canceller();
  if (canceller) {
    m_canceller = std::make_unique<denoise::EchoCanceller>(std::move(*canceller));
  } else {
    TAVIK_LOG_WARN(LOG_TARGET, "live AEC: canceller init failed ({}) \u2014 live mic feed stays raw",
                   canceller.error());
  }
}

LiveEcho::~LiveEcho() = default;

void LiveEcho::on_mic(const TapFrame& frame) {
  const std::uint64_t position = frame.stream_offset;
  if (frame.host_ns != 0) {
    if (m_in.origin) m_in.origin->set_once(frame.host_ns);
    m_mic_anchor_ns = frame.host_ns;
    m_mic_anchor_position = position;
  }
  if (m_queue.empty()) {
    m_queue_start = position;
  } else {
    const std::uint64_t queue_end = m_queue_start + m_queue.size();
    if (position > queue_end) {
      const std::uint64_t gap = position - queue_end;
      if (gap > MIC_JUMP_RESYNC_SAMPLES) {
        TAVIK_LOG_WARN(LOG_TARGET, "live AEC: mic stream jumped {} samples \u2014 resynced", gap);
        m_queue.clear();
        m_queue_start = position;
      } else {
        m_queue.insert(m_queue.end(), gap, 0);
      }
    }
  }
  m_queue.insert(m_queue.end(), frame.samples.begin(), frame.samples.end());
}

void LiveEcho::on_far(const TapFrame& frame) {
  const std::uint64_t position = frame.stream_offset;
  if (m_canceller) m_reference_history.append_at(position, frame.samples);
  if (frame.host_ns != 0) m_system_anchor = {frame.host_ns, position};
  m_far.append_at(position, frame.samples);
  m_far_seen = true;
  const std::uint64_t end = position + frame.samples.size();
  if (!m_far_newest_end || end > *m_far_newest_end) m_far_newest_end = end;
}

void LiveEcho::update_clock_offset(std::uint64_t p) {
  if (m_mic_anchor_ns == 0 || !m_system_anchor || m_system_anchor->first == 0) return;
  const auto delta = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(m_mic_anchor_position);
  const std::int64_t mic_time = static_cast<std::int64_t>(m_mic_anchor_ns) + delta * 1'000'000'000 / 16000;
  if (mic_time <= 0) return;
  const std::int64_t difference = mic_time - static_cast<std::int64_t>(m_system_anchor->first);
  if (std::llabs(difference) > 1'000'000'000) return;
  const std::int64_t skew = difference * 16000 / 1'000'000'000;
  m_clock_offset = static_cast<std::int64_t>(m_system_anchor->second) + skew - static_cast<std::int64_t>(p);
}

std::optional<LiveFrame> LiveEcho::pump(bool final) {
  std::vector<std::int16_t> batch;
  batch.reserve(m_queue.size());
  std::array<std::int16_t, AEC_FRAME_SAMPLES> frame{};
  while (m_queue.size() >= AEC_FRAME_SAMPLES) {
    if (!final && m_queue.size() <= AEC_MAX_HOLD_SAMPLES) {
      update_clock_offset(m_queue_start);
      const std::int64_t needed = static_cast<std::int64_t>(m_queue_start) + total_offset() + AEC_FRAME_SAMPLES;
      if (static_cast<std::int64_t>(m_far.end()) < needed && m_far_seen &&
          static_cast<std::int64_t>(*m_far_newest_end + FAR_BEHIND_LIMIT) >= needed) {
        break;  // the far end is a little behind: wait for it
      }
    }
    std::copy_n(m_queue.begin(), AEC_FRAME_SAMPLES, frame.begin());
    m_queue.erase(m_queue.begin(), m_queue.begin() + AEC_FRAME_SAMPLES);
    const std::uint64_t p = m_queue_start;
    m_queue_start += AEC_FRAME_SAMPLES;

    const bool armed =
        m_in.speakers && m_in.speakers->load() && !(m_in.voice_processed && m_in.voice_processed->load());
    if (armed && !m_armed) {
      if (m_canceller) {
        if (auto fresh = m_in.make_canceller()) *m_canceller = std::move(*fresh);
      }
      m_silent_frames = 0;
      m_live = false;
      m_current_state = false;
      m_logged_state = false;
      m_flips = 0;
      m_last_state_log.reset();
      TAVIK_LOG_INFO(LOG_TARGET,
                     "live AEC: armed (routing detected speakers); bypassed until a far-end reference arrives");
    }
    m_armed = armed;

    if (m_canceller) {
      m_mic_history.insert(m_mic_history.end(), frame.begin(), frame.end());
      while (m_mic_history.size() > AEC_HISTORY_SAMPLES) m_mic_history.pop_front();
    }
    if (m_armed && m_canceller && p + AEC_FRAME_SAMPLES >= m_next_probe &&
        m_mic_history.size() == AEC_HISTORY_SAMPLES && m_reference_history.size() == AEC_HISTORY_SAMPLES) {
      probe(p);
    }

    update_clock_offset(p);
    auto target = [&] {
      return static_cast<std::uint64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(p) + total_offset(), 0));
    };
    std::uint64_t t = target();
    if (!m_far.empty()) {
      const std::uint64_t e = m_far.end();
      if (e < t + AEC_FRAME_SAMPLES || e > t + AEC_FRAME_SAMPLES + AEC_HISTORY_SAMPLES) {
        ++m_out_of_window;
      } else {
        m_out_of_window = 0;
      }
      if (m_out_of_window >= OUT_OF_WINDOW_REANCHOR) {
        m_out_of_window = 0;
        const std::int64_t renewed =
            static_cast<std::int64_t>(e) - static_cast<std::int64_t>(p + AEC_FRAME_SAMPLES) - REANCHOR_LEAD;
        TAVIK_LOG_INFO(LOG_TARGET, "live AEC: reference clock re-anchored (offset {} \u2192 {} samples)",
                       total_offset(), renewed);
        m_clock_offset = renewed - m_acoustic;
        t = target();
      }
    }
    if (m_armed && m_canceller) {
      armed_frame(p, t, frame);
    } else {
      unarmed_frame(p, t);
    }
    batch.insert(batch.end(), frame.begin(), frame.end());
  }
  if (batch.empty()) return std::nullopt;

  const std::uint64_t at_ms = m_audio_clock_ms;
  m_audio_clock_ms += batch.size() * 1000 / RATE;
  const float peak = block_peak(batch);
  const float env_min = m_in.env_min ? m_in.env_min->load() : 0.02F;
  track_level(m_envelope, peak);
  const float gain = recognition_gain(m_envelope, peak, env_min);
  // One level per 20 ms of the batch, not one per batch: a batch that
  // gathered a backlog would otherwise leave a single entry for seconds of
  // audio, and the energy gate would take everything in it for silence.
  if (m_in.levels) {
    for (std::size_t at = 0; at < batch.size(); at += 320) {
      const std::size_t length = std::min<std::size_t>(320, batch.size() - at);
      const float slice_peak = block_peak(std::span<const std::int16_t>(batch.data() + at, length));
      m_in.levels->record_level(at_ms + at * 1000 / RATE, std::min(slice_peak * gain, 1.0F));
    }
  }
  return LiveFrame{std::move(batch), gain};
}

void LiveEcho::armed_frame(std::uint64_t p, std::uint64_t t, std::span<std::int16_t> frame) {
  std::array<std::int16_t, AEC_FRAME_SAMPLES> reference{};
  const bool obtained = m_far.take_frame_at(t, reference);
  if (obtained && std::any_of(reference.begin(), reference.end(), [](std::int16_t s) { return s != 0; })) {
    m_silent_frames = 0;
    m_live = true;
  } else {
    m_silent_frames = m_silent_frames == UINT32_MAX ? m_silent_frames : m_silent_frames + 1;
    if (m_silent_frames >= SILENT_FRAMES_BYPASS) m_live = false;
  }
  const bool process = obtained && m_live;

  if (m_live != m_current_state) {
    m_current_state = m_live;
    if (m_flips != UINT32_MAX) ++m_flips;
  }
  if (m_current_state != m_logged_state && (!m_last_state_log || p - *m_last_state_log >= LOG_EVERY_SAMPLES)) {
    const std::string suffix = similar_suffix(m_flips >= 2 ? m_flips - 1 : 0);
    if (m_current_state) {
      TAVIK_LOG_INFO(LOG_TARGET, "live AEC: engaged \u2014 far-end reference live{}", suffix);
    } else {
      TAVIK_LOG_INFO(LOG_TARGET,
                     "live AEC: bypassed \u2014 no far-end reference for 1 s, mic passes through unprocessed{}",
                     suffix);
    }
    m_last_state_log = p;
    m_logged_state = m_current_state;
    m_flips = 0;
  }

  if (!obtained) {
    ++m_underruns;
    if (m_live) warn_underrun(true, true, p);
    if (m_far_seen) underrun_streak();
    return;
  }
  reference_back();
  if (!process) return;
  if (auto done = m_canceller->process(frame, reference, frame); !done) {
    TAVIK_LOG_WARN(LOG_TARGET, "live AEC: process failed ({}) \u2014 raw passthrough from here", done.error());
    m_canceller.reset();
  }
}

void LiveEcho::unarmed_frame(std::uint64_t p, std::uint64_t t) {
  std::array<std::int16_t, AEC_FRAME_SAMPLES> scratch{};
  if (!m_far.empty() && t < m_far.end()) {
    (void)m_far.take_frame_at(t, scratch);
    reference_back();
  } else if (m_far_seen) {
    ++m_underruns;
    warn_underrun(true, false, p);
    underrun_streak();
  }
}

void LiveEcho::warn_underrun(bool counts, bool cancelling, std::uint64_t p) {
  if (!counts) return;
  if (m_last_underrun_warning && p - *m_last_underrun_warning < LOG_EVERY_SAMPLES) {
    ++m_suppressed_underruns;
    return;
  }
  m_last_underrun_warning = p;
  const std::string suffix = similar_suffix(m_suppressed_underruns);
  m_suppressed_underruns = 0;
  if (cancelling) {
    TAVIK_LOG_WARN(LOG_TARGET,
                   "live AEC: reference underrun while cancelling ({} frames total) \u2014 frame passed through{}",
                   m_underruns, suffix);
  } else {
    TAVIK_LOG_WARN(LOG_TARGET, "live path: system reference underrun ({} frames total) \u2014 far end not arriving{}",
                   m_underruns, suffix);
  }
}

void LiveEcho::underrun_streak() {
  const auto now = live_now(m_in.clock);
  if (m_last_underrun && now - *m_last_underrun > STREAK_GAP) m_streak_start = now;
  if (!m_streak_start) m_streak_start = now;
  m_last_underrun = now;
  if (!m_lost_sent && now - *m_streak_start >= STREAK_LOST) {
    m_lost_sent = true;
    (void)m_in.notices.send(recorder::audio_notices::SystemAudioLost{});
  }
}

void LiveEcho::reference_back() {
  m_streak_start.reset();
  if (m_lost_sent) {
    m_lost_sent = false;
    (void)m_in.notices.send(recorder::audio_notices::SystemAudioRecovered{});
  }
}

void LiveEcho::probe(std::uint64_t p) {
  m_next_probe = p + AEC_FRAME_SAMPLES + (m_accepted_probes.size() < 3 ? PROBE_EARLY_STEP : PROBE_LATE_STEP);
  std::vector<float> mic(m_mic_history.size());
  std::vector<float> reference(m_reference_history.size());
  std::transform(m_mic_history.begin(), m_mic_history.end(), mic.begin(), [](std::int16_t s) { return s / 32768.0F; });
  std::transform(m_reference_history.samples().begin(), m_reference_history.samples().end(), reference.begin(),
                 [](std::int16_t s) { return s / 32768.0F; });
  const auto result = audio_engine::cross_correlate(mic, reference, PROBE_MAX_LAG, true, PROBE_MIN_RMS);
  if (!result) return;
  const std::int64_t offset = static_cast<std::int64_t>(m_reference_history.end()) -
                              static_cast<std::int64_t>(AEC_FRAME_SAMPLES) - static_cast<std::int64_t>(p) - result->lag;
  const bool consistent =
      result->score >= PROBE_CONSISTENT && m_previous_probe && std::llabs(offset - *m_previous_probe) < PROBE_AGREE;
  m_previous_probe = offset;
  if (result->score < PROBE_SURE && !consistent) return;
  m_accepted_probes.push_back(offset);
  if (m_accepted_probes.size() > 3) m_accepted_probes.erase(m_accepted_probes.begin());
  if (m_accepted_probes.size() < 2) return;
  std::vector<std::int64_t> sorted = m_accepted_probes;
  std::sort(sorted.begin(), sorted.end());
  const std::int64_t median = sorted[sorted.size() / 2];
  if (std::llabs(median - total_offset()) > PROBE_APPLY_DIFFERENCE) {
    TAVIK_LOG_INFO(LOG_TARGET, "live AEC: acoustic offset {} \u2192 {} samples", total_offset(), median);
    // The reference is kept a little ahead of the echo it lines up with:
    // the canceller finds no echo that arrives together with (or before)
    // its reference.
    m_acoustic = median + PROBE_REFERENCE_LEAD - m_clock_offset;
    m_out_of_window = 0;
  }
}

std::optional<LiveFrame> SystemAnchor::on_frame(const TapFrame& frame) {
  if (!m_anchored && frame.host_ns != 0) {
    m_anchored = true;
    std::uint64_t offset_ms = 0;
    if (const auto origin = m_origin ? m_origin->get() : std::nullopt) {
      const std::uint64_t offset_ns = frame.host_ns > *origin ? frame.host_ns - *origin : 0;
      if (offset_ns >= 1'000'000) {
        offset_ms = offset_ns / 1'000'000;
        TAVIK_LOG_INFO(LOG_TARGET, "live pipeline: system stream anchored {:.1f}s into the session (tap idle)",
                       static_cast<double>(offset_ms) / 1000.0);
      }
    }
    m_position_ms = offset_ms;
    if (m_offset_ms) m_offset_ms->store(offset_ms);
  }
  if (frame.samples.empty()) return std::nullopt;
  const float peak = block_peak(frame.samples);
  if (m_levels) m_levels->record_level(m_position_ms, peak);
  m_position_ms += frame.samples.size() * 1000 / 128 / 125;
  track_level(m_level, peak);
  const float gain = recognition_gain(m_level, peak, 0.02F);
  return LiveFrame{{frame.samples.begin(), frame.samples.end()}, gain};
}

}  // namespace tavik::live_pipeline
