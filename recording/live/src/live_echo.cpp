/*
 * Removes the far end's echo from the microphone stream and hands the result on in batches.
 * on_mic() and on_far() only queue samples by stream position; pump() then cuts the microphone
 * queue into 10 ms frames, finds the reference belonging to each, cancels when armed, writes the
 * frame to the chunk file and works out one gain for the batch. The two streams count positions
 * separately, so a clock offset from host timestamps and an acoustic offset measured by probe()
 * map one onto the other. The far end should be fed before pump() runs, since frames are held back
 * only for a limited time.
 */
#include "tavik/live_pipeline/live_echo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "live_gain.h"
#include "log_targets.h"
#include "tavik/audio_engine/xcorr.h"
#include "tavik/base/log.h"
#include "tavik/denoise/echo_canceller.h"
#include "tavik/recorder_services/flight_recorder.h"

namespace tavik::live_pipeline {
namespace {

using detail::block_peak;
using detail::recognition_gain;
using detail::track_level;

constexpr std::uint64_t RATE = 16000;
constexpr std::uint32_t SILENT_FRAMES_BYPASS = 100;   // 1 s of silent reference
constexpr std::uint64_t LOG_EVERY_SAMPLES = 480000;   // 30 s of microphone audio
constexpr std::uint32_t OUT_OF_WINDOW_REANCHOR = 25;  // 250 ms misaligned
constexpr std::int64_t REANCHOR_LEAD = 1600;          // 100 ms of reference kept ahead
constexpr std::uint64_t FAR_BEHIND_LIMIT = 16000;     // wait only while under 1 s behind
constexpr std::uint64_t PROBE_EARLY_STEP = 32000;     // every 2 s until three agree
constexpr std::uint64_t PROBE_LATE_STEP = 160000;     // then every 10 s
// 4000 samples are 250 ms at RATE.
constexpr std::size_t PROBE_MAX_LAG = 4000;
constexpr float PROBE_MIN_RMS = 0.002F;
constexpr std::int64_t PROBE_REFERENCE_LEAD = 320;  // 20 ms
// Underruns further apart than STREAK_GAP belong to different streaks; one streak lasting
// STREAK_LOST is reported as lost system audio.
constexpr auto STREAK_GAP = std::chrono::seconds(5);
constexpr auto STREAK_LOST = std::chrono::seconds(30);
constexpr auto FILE_WARNING_PERIOD = std::chrono::seconds(60);
constexpr std::uint64_t METRICS_EVERY_MS = 5000;

std::string similar_suffix(std::uint32_t count) {
  return count == 0 ? std::string() : " (" + std::to_string(count) + " similar suppressed)";
}

std::expected<denoise::EchoCanceller, std::string> default_canceller() { return denoise::EchoCanceller::create(); }

}  // namespace

// Without a canceller the object still works: pump() sends each frame through unarmed_frame(),
// which leaves the microphone samples as they are.
LiveEcho::LiveEcho(LiveEchoInputs inputs) : m_in(std::move(inputs)) {
  if (!m_in.make_canceller) m_in.make_canceller = default_canceller;
  auto canceller = m_in.make_canceller();
  if (canceller) {
    m_canceller = std::make_unique<denoise::EchoCanceller>(std::move(*canceller));
  } else {
    TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live AEC: canceller init failed ({}) \u2014 live mic feed stays raw",
                   canceller.error());
  }
}

LiveEcho::~LiveEcho() = default;

// Queues microphone samples so that they stay contiguous from m_queue_start. A small forward gap
// is filled with zeros, which keeps index and stream position in step; one above
// MIC_JUMP_RESYNC_SAMPLES drops the queue and starts again at the new position.
void LiveEcho::on_mic(const TapFrame& frame) {
  const std::uint64_t position = frame.stream_offset;
  // A host_ns of 0 means the frame has no timestamp, so the earlier anchor stays in use.
  if (frame.host_ns != 0) {
    if (m_in.origin) m_in.origin->set_once(frame.host_ns);
    m_mic_anchor_ns = frame.host_ns;
    m_mic_anchor_position = position;
  }
  m_mic_since_tick = true;
  if (m_queue.empty()) {
    m_queue_start = position;
  } else {
    const std::uint64_t queue_end = m_queue_start + m_queue.size();
    if (position > queue_end) {
      const std::uint64_t gap = position - queue_end;
      if (gap > MIC_JUMP_RESYNC_SAMPLES) {
        TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live AEC: mic stream jumped {} samples \u2014 resynced", gap);
        m_queue.clear();
        // The segments describe samples that have just been dropped, so they go together with the
        // queue.
        m_segments.clear();
        m_queue_start = position;
      } else {
        m_queue.insert(m_queue.end(), gap, 0);
      }
    }
  }
  // Remembers where these samples lie in the recorded chunk, for write_file(). Frames not marked
  // written get no segment, nor does zero padding, so neither is written to the live file.
  if (m_in.live_aec && frame.written) {
    m_segments.push_back({position, frame.samples.size(), frame.chunk_offset, frame.chunk_index});
  }
  m_queue.insert(m_queue.end(), frame.samples.begin(), frame.samples.end());
}

void LiveEcho::on_far(const TapFrame& frame) {
  const std::uint64_t position = frame.stream_offset;
  // Kept for probe() alone; without a canceller no probe runs.
  if (m_canceller) m_reference_history.append_at(position, frame.samples);
  if (frame.host_ns != 0) m_system_anchor = {frame.host_ns, position};
  m_far.append_at(position, frame.samples);
  m_far_seen = true;
  const std::uint64_t end = position + frame.samples.size();
  // Only moves forward, so a late frame with an older position cannot lower it. pump() reads it
  // once m_far_seen is set, and both are set in this method.
  if (!m_far_newest_end || end > *m_far_newest_end) m_far_newest_end = end;
}

// Works out how far ahead the system stream's position is at the moment microphone position p was
// captured. With a microphone anchor of 10.000 s at 1000 and p at 1160, p lies at 10.010 s. A
// system anchor of 10.000 s at 5000 then gives a skew of 160 samples and an offset of 5000 + 160 -
// 1160 = 4000, so p matches system position 5160.
void LiveEcho::update_clock_offset(std::uint64_t p) {
  if (m_mic_anchor_ns == 0 || !m_system_anchor || m_system_anchor->first == 0) return;
  const auto delta = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(m_mic_anchor_position);
  const std::int64_t mic_time = static_cast<std::int64_t>(m_mic_anchor_ns) + delta * 1'000'000'000 / 16000;
  if (mic_time <= 0) return;
  const std::int64_t difference = mic_time - static_cast<std::int64_t>(m_system_anchor->first);
  // Anchors more than a second apart are not used for an estimate; the last offset stays.
  if (std::llabs(difference) > 1'000'000'000) return;
  const std::int64_t skew = difference * 16000 / 1'000'000'000;
  m_anchor_skew = skew;
  m_clock_offset = static_cast<std::int64_t>(m_system_anchor->second) + skew - static_cast<std::int64_t>(p);
}

// Processes the whole frames that are queued and returns them as one batch, or nothing if there
// was none. With final set it no longer waits for the far end. A rest shorter than one frame stays
// queued.
std::optional<LiveFrame> LiveEcho::pump(bool final) {
  std::vector<std::int16_t> batch;
  batch.reserve(m_queue.size());
  std::array<std::int16_t, AEC_FRAME_SAMPLES> frame{};
  while (m_queue.size() >= AEC_FRAME_SAMPLES) {
    // Waiting is allowed only while the queue is within AEC_MAX_HOLD_SAMPLES, which bounds the
    // delay a late far end can cause. A far end that was never seen, or that is more than a second
    // behind, is not waited for either.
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

    // Cancelling is wanted only when sound comes from speakers and the microphone signal is not
    // voice processed already. Both flags are read again for each frame, as they may change during
    // a recording.
    const bool armed =
        m_in.speakers && m_in.speakers->load() && !(m_in.voice_processed && m_in.voice_processed->load());
    if (armed && !m_armed) {
      if (m_canceller) {
        // Starts again without what the canceller had adapted to before. If a new one cannot be
        // made, the old one goes on.
        if (auto fresh = m_in.make_canceller()) *m_canceller = std::move(*fresh);
      }
      m_silent_frames = 0;
      m_live = false;
      m_current_state = false;
      m_logged_state = false;
      m_flips = 0;
      m_last_state_log.reset();
      TAVIK_LOG_INFO(log_target::LIVE_PIPELINE,
                     "live AEC: armed (routing detected speakers); bypassed until a far-end reference arrives");
    }
    m_armed = armed;

    // Filled before armed_frame() changes the frame, because the probe must find the echo that
    // cancelling would take away.
    if (m_canceller) {
      m_mic_history.insert(m_mic_history.end(), frame.begin(), frame.end());
      while (m_mic_history.size() > AEC_HISTORY_SAMPLES) m_mic_history.pop_front();
    }
    // Both histories must be full: probe() compares them from equal lengths, and a short one would
    // shift the offset it derives.
    if (m_armed && m_canceller && p + AEC_FRAME_SAMPLES >= m_next_probe &&
        m_mic_history.size() == AEC_HISTORY_SAMPLES && m_reference_history.size() == AEC_HISTORY_SAMPLES) {
      probe(p);
    }

    update_clock_offset(p);
    // A lambda because the offset may change below, after which the place must be worked out
    // again. It stops at 0 since the far end has no negative positions.
    auto target = [&] {
      return static_cast<std::uint64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(p) + total_offset(), 0));
    };
    std::uint64_t t = target();
    if (!m_far.empty()) {
      const std::uint64_t e = m_far.end();
      // The reference for this frame must have arrived in full, yet the far end must not be more
      // than AEC_HISTORY_SAMPLES further on. The counter runs over consecutive misfits, as one
      // fitting frame sets it back to 0.
      if (e < t + AEC_FRAME_SAMPLES || e > t + AEC_FRAME_SAMPLES + AEC_HISTORY_SAMPLES) {
        ++m_out_of_window;
      } else {
        m_out_of_window = 0;
      }
      if (m_out_of_window >= OUT_OF_WINDOW_REANCHOR) {
        m_out_of_window = 0;
        // Puts the frame's end 1600 samples before the newest reference. With p at 16000 and e at
        // 50000 the offset becomes 50000 - 16160 - 1600 = 32240, so t is 48240 and the frame ends
        // at 48400.
        const std::int64_t renewed =
            static_cast<std::int64_t>(e) - static_cast<std::int64_t>(p + AEC_FRAME_SAMPLES) - REANCHOR_LEAD;
        TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "live AEC: reference clock re-anchored (offset {} \u2192 {} samples)",
                       total_offset(), renewed);
        // The acoustic part is taken off so that both parts together give the renewed offset.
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
    write_file(p, frame);
  }
  if (m_in.live_aec && m_in.live_aec->is_open() && m_in.live_aec->dirty()) {
    if (auto flushed = m_in.live_aec->flush_live_aec(); !flushed) file_warning("flush", flushed.error().to_string());
  }
  if (batch.empty()) return std::nullopt;

  const std::uint64_t at_ms = m_audio_clock_ms;
  // The batch holds whole 160-sample frames of 10 ms each, so this division loses nothing over
  // time.
  m_audio_clock_ms += batch.size() * 1000 / RATE;
  const float peak = block_peak(batch);
  const float env_min = m_in.env_min ? m_in.env_min->load() : 0.02F;
  track_level(m_envelope, peak);
  // The gain is not applied to the samples; it travels beside them in the LiveFrame.
  const float gain = recognition_gain(m_envelope, peak, env_min);
  // One level per 20 ms of the batch, not one per batch: a batch that
  // gathered a backlog would otherwise leave a single entry for seconds of
  // audio, and the energy gate would take everything in it for silence.
  if (m_in.levels) {
    // A batch of 480 samples starting at 1000 ms gives two entries: 1000 ms for the first 320
    // samples and 1020 ms for the last 160.
    for (std::size_t at = 0; at < batch.size(); at += 320) {
      const std::size_t length = std::min<std::size_t>(320, batch.size() - at);
      const float slice_peak = block_peak(std::span<const std::int16_t>(batch.data() + at, length));
      m_in.levels->record_level(at_ms + at * 1000 / RATE, std::min(slice_peak * gain, 1.0F));
    }
  }
  if (m_audio_clock_ms >= m_next_metrics_ms) {
    m_next_metrics_ms = m_audio_clock_ms + METRICS_EVERY_MS;
    write_metrics(gain, peak, env_min);
  }
  return LiveFrame{std::move(batch), gain};
}

// Called from pump() at most once per METRICS_EVERY_MS of audio, not of wall time. A missing
// system anchor is recorded as zeros.
void LiveEcho::write_metrics(float gain, float peak, float env_min) {
  if (!m_in.flight_recorder || !m_in.flight_recorder->enabled()) return;
  const recorder_services::JsonlSink& sink = *m_in.flight_recorder;
  const auto t_ms = static_cast<std::int64_t>(m_audio_clock_ms);
  recorder_services::record_agc_metrics(sink, t_ms, "mic", gain, m_envelope, peak, env_min);
  recorder_services::record_clock_divergence(sink, t_ms, m_mic_anchor_ns, m_system_anchor ? m_system_anchor->first : 0,
                                             m_audio_clock_ms * 16, m_system_anchor ? m_system_anchor->second : 0,
                                             m_clock_offset, m_anchor_skew);
  recorder_services::AecStatistics statistics;
  if (m_canceller) {
    const denoise::EchoCancellerStats stats = m_canceller->statistics();
    statistics.erl_db = stats.echo_return_loss_db;
    statistics.erle_db = stats.echo_return_loss_enhancement_db;
    statistics.residual_echo = stats.residual_echo_likelihood;
    if (stats.delay_ms && *stats.delay_ms >= 0) statistics.delay_ms = static_cast<std::uint32_t>(*stats.delay_ms);
  }
  const bool active = m_armed && m_canceller != nullptr;
  recorder_services::record_aec_metrics(sink, t_ms, active, active && m_live, m_underruns, statistics);
}

// Maps a frame from stream positions to chunk positions. A frame covering 1600 to 1760 and a
// segment starting at 1680 with chunk_offset 0 overlap from 1680, so samples 80 to 159 of the
// frame go to offset 0. A frame across a chunk border is split into one write per chunk.
void LiveEcho::write_file(std::uint64_t p, std::span<const std::int16_t> frame) {
  if (!m_in.live_aec) return;
  const std::uint64_t end = p + frame.size();
  for (const ChunkSegment& segment : m_segments) {
    if (segment.position >= end) break;
    const std::uint64_t from = std::max(p, segment.position);
    const std::uint64_t to = std::min(end, segment.position + segment.length);
    if (from >= to) continue;
    auto written = m_in.live_aec->write_live_aec_samples(
        segment.chunk_index, segment.chunk_offset + (from - segment.position), frame.subspan(from - p, to - from));
    if (!written) file_warning("write", written.error().to_string());
  }
  // Segments that end within this frame are done. One that reaches further stays for the next
  // frame.
  while (!m_segments.empty() && m_segments.front().position + m_segments.front().length <= end) {
    m_segments.pop_front();
  }
}

// Lets one warning through per FILE_WARNING_PERIOD and counts the rest, so a full disk does not
// log for each 10 ms frame. The count is given with the next warning.
void LiveEcho::file_warning(std::string_view operation, const std::string& error) {
  const auto now = live_now(m_in.clock);
  if (m_last_file_warning && now - *m_last_file_warning < FILE_WARNING_PERIOD) {
    ++m_file_errors_suppressed;
    return;
  }
  m_last_file_warning = now;
  TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live AEC mic: {}: {} ({} more since the last warning)", operation, error,
                 m_file_errors_suppressed);
  m_file_errors_suppressed = 0;
}

// Closes the file when no microphone frame came since the last tick, which also brings its header
// up to date. A later write opens it again and goes on at its end.
void LiveEcho::tick() {
  if (!m_mic_since_tick && file_open()) m_in.live_aec->close_live_aec_chunk();
  m_mic_since_tick = false;
}

void LiveEcho::close_file() {
  if (m_in.live_aec) m_in.live_aec->close_live_aec_chunk();
}

// Cancels one frame in place, or leaves it raw when there is no usable reference. The first
// reference with a non-zero sample switches cancelling on, but only SILENT_FRAMES_BYPASS frames in
// a row without one switch it off, so short pauses in the far end do not toggle it.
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
  // State lines are at least 30 s of audio apart. After three flips since the last line, the new
  // one reports the current state and names two as suppressed.
  if (m_current_state != m_logged_state && (!m_last_state_log || p - *m_last_state_log >= LOG_EVERY_SAMPLES)) {
    const std::string suffix = similar_suffix(m_flips >= 2 ? m_flips - 1 : 0);
    if (m_current_state) {
      TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "live AEC: engaged \u2014 far-end reference live{}", suffix);
    } else {
      TAVIK_LOG_INFO(log_target::LIVE_PIPELINE,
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
  // A reference of pure zeros counts as arrived here: system audio is lost only when frames are
  // missing, not when they are silent.
  reference_back();
  if (!process) return;
  if (auto done = m_canceller->process(frame, reference, frame); !done) {
    TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live AEC: process failed ({}) \u2014 raw passthrough from here",
                   done.error());
    // From the next frame on pump() takes the unarmed path, and arming again does not bring the
    // canceller back.
    m_canceller.reset();
  }
}

// The samples taken are thrown away. What matters is whether a reference was there, so that lost
// and recovered system audio is reported without cancelling too.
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
  // Positions serve as the clock here, so the spacing between warnings follows the audio and not
  // the wall time.
  m_last_underrun_warning = p;
  const std::string suffix = similar_suffix(m_suppressed_underruns);
  m_suppressed_underruns = 0;
  if (cancelling) {
    TAVIK_LOG_WARN(log_target::LIVE_PIPELINE,
                   "live AEC: reference underrun while cancelling ({} frames total) \u2014 frame passed through{}",
                   m_underruns, suffix);
  } else {
    TAVIK_LOG_WARN(log_target::LIVE_PIPELINE,
                   "live path: system reference underrun ({} frames total) \u2014 far end not arriving{}", m_underruns,
                   suffix);
  }
}

// Called for each underrun. Underruns that go on from second 0 without a pause above 5 s send
// SystemAudioLost at second 30, and m_lost_sent keeps it to one notice until reference_back()
// clears it.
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
  // Recovery is announced only after a loss was, so the two notices come in pairs.
  if (m_lost_sent) {
    m_lost_sent = false;
    (void)m_in.notices.send(recorder::audio_notices::SystemAudioRecovered{});
  }
}

// Measures where the echo of the reference lies in the microphone signal and adjusts the acoustic
// offset when the collected probes call for it.
void LiveEcho::probe(std::uint64_t p) {
  // Set before the result is known, so a probe that finds nothing also waits a full step before
  // the next.
  m_next_probe = p + AEC_FRAME_SAMPLES + (m_probes.accepted() < 3 ? PROBE_EARLY_STEP : PROBE_LATE_STEP);
  std::vector<float> mic(m_mic_history.size());
  std::vector<float> reference(m_reference_history.size());
  std::transform(m_mic_history.begin(), m_mic_history.end(), mic.begin(), [](std::int16_t s) { return s / 32768.0F; });
  std::transform(m_reference_history.samples().begin(), m_reference_history.samples().end(), reference.begin(),
                 [](std::int16_t s) { return s / 32768.0F; });
  const auto result = audio_engine::cross_correlate(mic, reference, PROBE_MAX_LAG, true, PROBE_MIN_RMS);
  if (!result) return;
  // The microphone history ends at p + 160. With p at 16000, a reference history ending at 20000
  // and a lag of 500, the offset is 20000 - 160 - 16000 - 500 = 3340.
  const std::int64_t offset = static_cast<std::int64_t>(m_reference_history.end()) -
                              static_cast<std::int64_t>(AEC_FRAME_SAMPLES) - static_cast<std::int64_t>(p) - result->lag;
  // The reference is kept a little ahead of the echo it lines up with: the
  // canceller finds no echo that arrives together with (or before) its
  // reference. The probes measure the echo itself.
  const ProbeHistory::Verdict verdict = m_probes.add(offset, result->score, total_offset() - PROBE_REFERENCE_LEAD);
  if (verdict.apply) {
    TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "live AEC: acoustic offset {} \u2192 {} samples", total_offset(),
                   *verdict.apply);
    // With 3340 to apply and a clock offset of 3000, the acoustic part is 660 and the total 3660.
    // The reference handed over is then 320 samples, or 20 ms, ahead of its echo.
    m_acoustic = *verdict.apply + PROBE_REFERENCE_LEAD - m_clock_offset;
    m_out_of_window = 0;
  }
  if (m_in.flight_recorder) {
    recorder_services::record_aec_probe(*m_in.flight_recorder, static_cast<std::int64_t>((p + AEC_FRAME_SAMPLES) / 16),
                                        offset, result->score, verdict.apply.has_value());
  }
}

}  // namespace tavik::live_pipeline
