/*
 * Turns device packets into resampled mono frames and delivers them, keeping the track in step
 * with the device's time. Each packet's position is checked against the end of the previous one,
 * and a gap judged to be real loss is filled with silence ahead of the packet's own samples.
 * Samples are then mixed to mono, pushed through the resampler into a pending list and delivered.
 * Positions, gaps and silent runs are counted in device frames, before resampling. At the end of a
 * stream the finish step must run, or the resampler's tail is not delivered.
 */
#include "tavik/audio_engine/capture_packets.h"

#include <algorithm>
#include <array>
#include <limits>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "wide_math.h"

namespace tavik::audio_engine {
namespace {

// Maps 32767 to exactly 1.0, so the lowest sample, -32768, comes out slightly below -1.0.
constexpr float I16_DIVISOR = 32767.0F;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The test is written as a subtraction so that it can't overflow itself.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

// Frames of silence pushed into the resampler while filling; constant, so
// a gap needs no buffer of its own length.
const std::array<float, FILL_BLOCK_SAMPLES>& zero_block() {
  static const std::array<float, FILL_BLOCK_SAMPLES> zeros{};
  return zeros;
}

}  // namespace

CapturePacketProcessor::CapturePacketProcessor(std::string kind, std::uint32_t rate, std::uint16_t channels,
                                               SampleType sample_type, TrackCells cells, Instant now)
    : m_kind(std::move(kind)),
      m_is_mic(m_kind == "mic"),
      m_rate(rate == 0 ? 1 : rate),
      m_channels(channels == 0 ? 1 : channels),
      m_sample_type(sample_type),
      m_cells(std::move(cells)),
      m_resampler(rate, 1),
      m_fill_cap(FILL_CAP_SECONDS * m_rate),
      m_started_at(now),
      m_last_data_at(now),
      m_last_turn_at(now) {
  m_mono.reserve(4096);
  m_pending.reserve(64);
}

// Tracks the longest time between turns since the last packet with frames, which the loss warnings
// print to show whether the capture loop was held up.
void CapturePacketProcessor::begin_turn(Instant now) {
  const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_last_turn_at);
  m_longest_pause = std::max(m_longest_pause, pause);
  m_last_turn_at = now;
}

void CapturePacketProcessor::idle_turn(Instant now) {
  if (!m_got_frames && !m_warned_no_frames && now - m_started_at > NO_FIRST_FRAMES_WARNING) {
    TAVIK_LOG_WARN(log_target::WASAPI,
                   "WASAPI {} capture: no frames within 6s of start — proceeding (delayed/contended)", m_kind);
    m_warned_no_frames = true;
  }
  if (now - m_last_data_at > NO_DATA_WARNING) {
    TAVIK_LOG_WARN(log_target::WASAPI, "WASAPI capture: 30 s without data; continuing");
    // Restarting the interval makes the warning repeat once per period of silence instead of on
    // each idle turn.
    m_last_data_at = now;
  }
}

void CapturePacketProcessor::process(const CapturePacket& packet, Instant now) {
  begin_turn(now);
  // An empty packet counts as a turn but not as data, so the no-data timer and the longest pause
  // carry on.
  if (packet.frames == 0) return;
  if (!m_got_frames) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_started_at).count();
    TAVIK_LOG_INFO(log_target::WASAPI, "WASAPI {} capture: first frames after {}ms", m_kind, ms);
  }

  // Must come before the conversion: a gap's silence goes into the resampler here, ahead of the
  // samples that follow it.
  check_position(packet);

  if (m_is_mic) {
    if (packet.silent) {
      m_silent_run = saturating_add(m_silent_run, packet.frames);
    } else {
      log_silent_run();
      m_silent_run = 0;
    }
  }

  convert(packet);
  m_resampler.push(m_mono, m_pending);

  // The host time is seeded by the first packet that has a capture time; later packets don't
  // override it while it is nonzero.
  if (packet.capture_ns != 0 && m_next_host_ns == 0) m_next_host_ns = packet.capture_ns;
  deliver();

  m_last_data_at = now;
  m_has_prev = true;
  // Committed only now, because the position check still needed the previous packet's expected
  // end.
  m_expected_devpos = m_next_expected;
  m_got_frames = true;
  m_longest_pause = std::chrono::nanoseconds{0};
}

// Decides whether frames are missing before this packet, and works out where the next one should
// start. The first packet has nothing to compare with and only sets the reference.
void CapturePacketProcessor::check_position(const CapturePacket& packet) {
  const std::uint64_t devpos = packet.device_position;
  const std::uint64_t n = packet.frames;
  const std::uint64_t qpc_ns = packet.capture_ns;
  if (!m_has_prev) {
    m_prev_devpos = devpos;
    m_next_expected = saturating_add(devpos, n);
    m_prev_qpc_ns = qpc_ns;
    return;
  }
  // Packets that repeat a position extend the expected end instead: two of 480 frames at position
  // 0 lead to 960. The reference position and time stay at the first of them, so the time test
  // below covers the whole run.
  if (devpos == m_prev_devpos) {
    m_next_expected = saturating_add(m_expected_devpos, n);
    return;
  }
  m_next_expected = saturating_add(devpos, n);
  const std::uint64_t before = m_prev_devpos;
  m_prev_devpos = devpos;
  // No gap, or an overlap with what was already received: only the reference time moves on.
  if (devpos <= m_expected_devpos) {
    m_prev_qpc_ns = qpc_ns;
    return;
  }

  const std::uint64_t gap = devpos - m_expected_devpos;
  const char* discontinuity = packet.discontinuity ? "true" : "false";
  bool lost = true;
  // A position jump alone doesn't prove loss, so clock time has to back it up. If either time is
  // missing, the jump is taken as loss.
  if (m_prev_qpc_ns != 0 && qpc_ns != 0) {
    const U128 elapsed = qpc_ns > m_prev_qpc_ns ? qpc_ns - m_prev_qpc_ns : 0;
    const std::uint64_t received = m_expected_devpos > before ? m_expected_devpos - before : 0;
    const U128 covered = static_cast<U128>(received) * 1'000'000'000U / m_rate;
    const U128 excess = elapsed > covered ? elapsed - covered : 0;
    const U128 gap_ns = static_cast<U128>(gap) * 1'000'000'000U / m_rate;
    // Loss needs clock time beyond the received audio worth at least three quarters of the gap. At
    // 48000 Hz, take 480 frames received and a gap of 480, 10 ms each. If 20 ms passed, the excess
    // is 10 ms and 40 is not below 30, so it is loss. If 10 ms passed, the excess is zero and
    // nothing is filled.
    if (excess * 4 < gap_ns * 3) {
      lost = false;
      if (m_jumps == 0) {
        TAVIK_LOG_WARN(log_target::WASAPI,
                       "WASAPI {} capture: device position jumped {} frames past the previous packet without "
                       "matching QPC time; not filled (discontinuity flag: {})",
                       m_kind, gap, discontinuity);
      }
      ++m_jumps;
    }
  }
  if (lost) {
    const double seconds = static_cast<double>(gap) / static_cast<double>(m_rate);
    const auto pause_ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_longest_pause).count();
    // A gap over the cap is only logged, so one wild position can't add an unbounded stretch of
    // silence.
    if (gap > m_fill_cap) {
      TAVIK_LOG_WARN(log_target::WASAPI,
                     "WASAPI {} capture: {} device frames ({:.0f}s) lost before this packet; over the 30s fill "
                     "cap, not filled (discontinuity flag: {}, longest capture-loop pause: {} ms)",
                     m_kind, gap, seconds, discontinuity, pause_ms);
    } else {
      // Only the first fills are logged one by one; the counters still grow, and the finish step
      // reports the totals.
      if (m_fills < LOGGED_FILLS) {
        TAVIK_LOG_WARN(log_target::WASAPI,
                       "WASAPI {} capture: {} device frames ({:.2f}s) lost before this packet; filled with "
                       "silence (discontinuity flag: {}, longest capture-loop pause: {} ms, client buffer: 200 ms)",
                       m_kind, gap, seconds, discontinuity, pause_ms);
      }
      ++m_fills;
      fill_silence(gap);
      m_filled_frames = saturating_add(m_filled_frames, gap);
    }
  }
  m_prev_qpc_ns = qpc_ns;
}

void CapturePacketProcessor::fill_silence(std::uint64_t gap) {
  const auto& zeros = zero_block();
  while (gap > 0) {
    const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(gap, zeros.size()));
    m_resampler.push(std::span<const float>(zeros.data(), block), m_pending);
    gap -= block;
  }
}

void CapturePacketProcessor::convert(const CapturePacket& packet) {
  // Without the clear, the resize for silence would zero only newly added elements and leave old
  // samples in the rest.
  m_mono.clear();
  const std::size_t n = packet.frames;
  if (packet.data == nullptr || packet.silent) {
    m_mono.resize(n, 0.0F);
    return;
  }
  m_mono.resize(n);
  // Channels are averaged rather than summed, so full-scale input on all of them stays at full
  // scale.
  const float scale = 1.0F / static_cast<float>(m_channels);
  if (m_sample_type == SampleType::I16) {
    const auto* in = static_cast<const std::int16_t*>(packet.data);
    for (std::size_t f = 0; f < n; ++f) {
      float sum = 0.0F;
      for (std::size_t c = 0; c < m_channels; ++c) sum += static_cast<float>(in[f * m_channels + c]) / I16_DIVISOR;
      m_mono[f] = sum * scale;
    }
  } else {
    const auto* in = static_cast<const float*>(packet.data);
    for (std::size_t f = 0; f < n; ++f) {
      float sum = 0.0F;
      for (std::size_t c = 0; c < m_channels; ++c) sum += in[f * m_channels + c];
      m_mono[f] = sum * scale;
    }
  }
}

void CapturePacketProcessor::log_silent_run() {
  // Runs shorter than one second of frames aren't worth a line.
  if (m_silent_run >= m_rate) {
    TAVIK_LOG_INFO(log_target::WASAPI, "WASAPI mic capture: {:.1f}s of SILENT-flagged packets",
                   static_cast<double>(m_silent_run) / static_cast<double>(m_rate));
  }
}

void CapturePacketProcessor::deliver() {
  // Muting zeroes the finished frames instead of dropping them, so the track keeps its length. The
  // relaxed load is enough because no other data depends on the flag.
  if (m_cells.mute && m_cells.mute->load(std::memory_order_relaxed)) {
    for (Frame& frame : m_pending) frame.fill(0);
  }
  deliver_capture_frames(m_pending, m_next_host_ns, *m_cells.writer_slot, *m_cells.frame_tap, *m_cells.stream_offset,
                         *m_cells.chunk_cell, *m_cells.chunk_stats);
}

void CapturePacketProcessor::finish() {
  if (m_is_mic) log_silent_run();
  if (m_fills > LOGGED_FILLS) {
    TAVIK_LOG_WARN(log_target::WASAPI,
                   "WASAPI {} capture: {} device-position gaps filled with {:.2f}s of silence this stream", m_kind,
                   m_fills, static_cast<double>(m_filled_frames) / static_cast<double>(m_rate));
  }
  // The first jump was logged when it happened, so a summary adds something only from the second
  // on.
  if (m_jumps > 1) {
    TAVIK_LOG_WARN(log_target::WASAPI,
                   "WASAPI {} capture: {} device-position jumps without matching QPC time this stream; none filled",
                   m_kind, m_jumps);
  }
  m_resampler.flush(m_pending);
  deliver();
}

}  // namespace tavik::audio_engine
