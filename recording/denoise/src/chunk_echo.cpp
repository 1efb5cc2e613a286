/*
 * Prepares a system track as the echo reference for a microphone track and cancels that echo frame
 * by frame. The shift computed from lengths and stamps is meant to be applied to the system track
 * before cancellation, because the frame walk pairs both tracks at the same sample index and does
 * no aligning of its own. Nothing here calls these steps in sequence; the caller chains them. The
 * canceller adapts from frame to frame, so one instance serves the whole track in order.
 */
#include "tavik/denoise/chunk_echo.h"

#include <algorithm>
#include <array>

#include "tavik/denoise/echo_canceller.h"

namespace tavik::denoise {
namespace {

// Signed and 128 bits wide, so differences of unsigned 64-bit counts can go negative and
// nanoseconds times the rate cannot overflow.
__extension__ typedef __int128 Wide;

Wide wide_abs(Wide v) { return v < 0 ? -v : v; }

constexpr std::size_t FRAME = EchoCanceller::FRAME_SAMPLES;

// Copies samples [k, min(k + FRAME, size)) and zero-pads the rest.
void fill_frame(std::span<const std::int16_t> track, std::size_t k, std::array<std::int16_t, FRAME>& frame) {
  // Needs k < track.size(), or the unsigned subtraction wraps.
  const std::size_t n = std::min(FRAME, track.size() - k);
  std::copy_n(track.begin() + static_cast<std::ptrdiff_t>(k), n, frame.begin());
  // The caller reuses the array, so without this a short last frame would keep samples of the
  // frame before.
  std::fill(frame.begin() + static_cast<std::ptrdiff_t>(n), frame.end(), std::int16_t{0});
}

}  // namespace

std::uint16_t reference_peak(std::span<const std::int16_t> samples) {
  int peak = 0;
  for (const std::int16_t s : samples) peak = std::max(peak, s == -32768 ? 32767 : (s < 0 ? -s : s));
  return static_cast<std::uint16_t>(peak);
}

std::int64_t reference_pre_shift(std::uint64_t mic_len, std::uint64_t system_len, std::uint32_t rate,
                                 const CaptureStamps& stamps) {
  if (!stamps.mic_host_ns || *stamps.mic_host_ns == 0 || !stamps.system_host_ns || *stamps.system_host_ns == 0 ||
      !stamps.mic_samples || !stamps.system_samples || rate == 0 || mic_len == 0) {
    return 0;
  }
  const Wide m = mic_len;
  const Wide s = system_len;
  const Wide r = rate;
  const Wide len_diff = s - m;
  // Samples a track holds beyond its stamped count; a track shorter than its count adds nothing.
  const Wide mic_extra = std::max<Wide>(0, m - static_cast<Wide>(*stamps.mic_samples));
  const Wide sys_extra = std::max<Wide>(0, s - static_cast<Wide>(*stamps.system_samples));
  // Division of signed 128-bit values truncates toward zero, as intended.
  const Wide stamp_shift =
      (sys_extra - mic_extra) +
      (static_cast<Wide>(*stamps.mic_host_ns) - static_cast<Wide>(*stamps.system_host_ns)) * r / 1000000000;
  Wide shift = 0;
  // At 16 kHz, a microphone starting 0.5 s after the system track gives a stamp shift of 8000; a
  // length difference of 9000 is within 1600 of it and wins.
  if (wide_abs(len_diff - stamp_shift) <= r / 10 || wide_abs(len_diff) <= 30 * r) {
    shift = len_diff;
  } else if (wide_abs(stamp_shift) <= 30 * r) {
    shift = stamp_shift;
  }
  // An empty system track also ends here with 0, and the bound makes the narrowing below lossless.
  if (wide_abs(shift) > 120 * r || wide_abs(shift) >= std::min(m, s)) shift = 0;
  return static_cast<std::int64_t>(shift);
}

std::vector<std::int16_t> shift_reference(std::span<const std::int16_t> system, std::int64_t shift) {
  if (shift >= 0) {
    const std::size_t drop = std::min(static_cast<std::size_t>(shift), system.size());
    return {system.begin() + static_cast<std::ptrdiff_t>(drop), system.end()};
  }
  std::vector<std::int16_t> out(static_cast<std::size_t>(-shift), 0);
  out.insert(out.end(), system.begin(), system.end());
  return out;
}

std::expected<CancelledTrack, std::string> cancel_track_echo(std::span<const std::int16_t> mic,
                                                             std::span<const std::int16_t> reference) {
  auto canceller = EchoCanceller::create();
  if (!canceller) return std::unexpected(canceller.error());

  CancelledTrack result;
  result.samples.reserve(mic.size());
  result.frames = (mic.size() + FRAME - 1) / FRAME;
  std::array<std::int16_t, FRAME> near{};
  std::array<std::int16_t, FRAME> far{};
  std::array<std::int16_t, FRAME> out{};
  std::uint32_t silent_run = 0;
  bool recently_processed = false;

  for (std::size_t k = 0; k < mic.size(); k += FRAME) {
    fill_frame(mic, k, near);
    bool process = false;
    if (k < reference.size()) {
      fill_frame(reference, k, far);
      const bool any_signal = std::any_of(far.begin(), far.end(), [](std::int16_t s) { return s != 0; });
      if (any_signal) {
        silent_run = 0;
        process = true;
      } else {
        if (silent_run != UINT32_MAX) ++silent_run;
        // False before the first non-zero reference frame, and again once the tail has run out,
        // until signal returns.
        process = silent_run < SILENT_TAIL_FRAMES && recently_processed;
        if (!process) recently_processed = false;
      }
    }
    const std::int16_t* source = near.data();
    if (process) {
      if (auto done = canceller->process(near, far, out); !done) return std::unexpected(done.error());
      recently_processed = true;
      ++result.processed_frames;
      source = out.data();
    }
    // Trims the padding: 200 microphone samples make two frames, the second adding only 40.
    result.samples.insert(result.samples.end(), source, source + std::min(FRAME, mic.size() - k));
  }
  return result;
}

}  // namespace tavik::denoise
