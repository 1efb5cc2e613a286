#pragma once
// Echo cancellation of one chunk's microphone track against its system
// track, as signals in memory: the silence test of the reference, the
// reference pre-shift from the capture stamps, and the frame walk with its
// silent-reference skip and tail rule. The file work around it is in
// chunk_passes.h.
//
// Thread contract: pure functions apart from the canceller each call
// creates for itself; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::denoise {

// A reference whose peak stays below this is silence: the speakers played
// nothing, so there is no echo to cancel.
inline constexpr std::uint16_t SILENT_REFERENCE_PEAK = 58;
// After the reference falls silent, this many all-zero reference frames
// are still processed so the canceller can take out the echo's tail.
inline constexpr std::uint32_t SILENT_TAIL_FRAMES = 100;

// The largest absolute sample (−32768 counts as 32767); 0 when empty.
std::uint16_t reference_peak(std::span<const std::int16_t> samples);

// Each track's capture counter as the chunk was closed: its first sample's
// host time (ns) and its sample count.
struct CaptureStamps {
  std::optional<std::uint64_t> mic_host_ns;
  std::optional<std::uint64_t> system_host_ns;
  std::optional<std::uint64_t> mic_samples;
  std::optional<std::uint64_t> system_samples;
};

// How many samples the system track must be moved to line up with the
// microphone track: positive drops that many leading system samples,
// negative puts that many zeros in front. Trusts the length difference
// when the stamps agree with it (within a tenth of a second) or it is
// within 30 s, else the stamps' estimate within 30 s, else nothing; never
// more than 120 s or the shorter track.
std::int64_t reference_pre_shift(std::uint64_t mic_len, std::uint64_t system_len, std::uint32_t rate,
                                 const CaptureStamps& stamps);

// The system track moved by a pre-shift.
std::vector<std::int16_t> shift_reference(std::span<const std::int16_t> system, std::int64_t shift);

struct CancelledTrack {
  std::vector<std::int16_t> samples;  // exactly as many as the microphone track
  std::size_t processed_frames = 0;
  std::size_t frames = 0;
};

// Walks the microphone track in 10 ms frames with a fresh canceller: a
// frame past the reference's end, leading all-zero reference frames and
// all-zero reference frames beyond the tail pass through raw; the others
// are cancelled. Errors are the canceller's texts.
std::expected<CancelledTrack, std::string> cancel_track_echo(std::span<const std::int16_t> mic,
                                                             std::span<const std::int16_t> reference);

}  // namespace tavik::denoise
