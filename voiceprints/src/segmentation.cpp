/*
 * Cuts a stream of samples into windows that start one step apart, runs the model on each full
 * window and adds its frames to a tally, from which the turns are made at the end. A stream is
 * created once, pushed to in pieces of any length, and consumed by segmentation_finish(), which
 * also runs the partly filled last window. The buffer carries the overlap from one push to the
 * next.
 */
#include "tavik/voiceprints/segmentation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "segmentation_run.h"

namespace tavik::voiceprints {

namespace {

constexpr std::uint64_t SEGMENTATION_RATE = 16000;

// 16000 × step in f32, truncated toward zero: a negative or NaN product
// gives 0, one too large for u64 the largest u64.
std::uint64_t step_in_samples(float step_seconds) {
  const float product = static_cast<float>(SEGMENTATION_RATE) * step_seconds;
  if (!(product > 0.0f)) return 0;
  // The bound is 2^64; converting a float that large to u64 is undefined, so it is caught before
  // the cast.
  if (product >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

}  // namespace

SegmentationStream new_segmentation_stream(float step_seconds) {
  SegmentationStream stream;
  // The step must be at least one sample: a step of 0 would erase nothing, and the loop in
  // segmentation_push() would run the same full buffer forever. The upper clamp keeps the erase
  // there within the buffer.
  const std::uint64_t step = std::max<std::uint64_t>(step_in_samples(step_seconds), 1);
  stream.step_samples = std::min<std::uint64_t>(step, SEGMENTATION_WINDOW_SAMPLES);
  // The tally places window k at frame round(k × hop_frames); a clamped
  // step places it where the clamped window really starts.
  stream.tally.hop_frames = step > SEGMENTATION_WINDOW_SAMPLES
                                ? static_cast<double>(SEGMENTATION_WINDOW_SAMPLES) / 16000.0 / FRAME_STEP_S
                                : static_cast<double>(step_seconds) / FRAME_STEP_S;
  stream.buffer.reserve(SEGMENTATION_WINDOW_SAMPLES);
  return stream;
}

VoiceprintResult<void> segmentation_push(SegmentationStream& stream, SegmentationModel& model,
                                         std::span<const float> samples) {
  stream.samples_pushed += samples.size();
  while (!samples.empty()) {
    const std::size_t room = SEGMENTATION_WINDOW_SAMPLES - stream.buffer.size();
    const std::size_t taken = std::min(room, samples.size());
    stream.buffer.insert(stream.buffer.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
    samples = samples.subspan(taken);
    if (stream.buffer.size() < SEGMENTATION_WINDOW_SAMPLES) continue;
    // On an error the window stays in the buffer, neither tallied nor shifted.
    if (auto ran = run_segmentation(model, stream.buffer, stream.frames); !ran) return ran;
    tally_segmentation_window(stream.tally, stream.tally.windows_seen, stream.frames);
    // With a step of 0.5 s this drops 8000 samples, so the next window is full after 8000 new
    // ones.
    stream.buffer.erase(stream.buffer.begin(),
                        stream.buffer.begin() + static_cast<std::ptrdiff_t>(stream.step_samples));
  }
  return {};
}

VoiceprintResult<TurnSet> segmentation_finish(SegmentationStream&& stream, SegmentationModel& model,
                                              double duration_s) {
  SegmentationStream used = std::move(stream);
  // After a full window the buffer still holds the overlap, so this runs even if no sample came
  // since; it is empty only if nothing was pushed or the step equals the window.
  if (!used.buffer.empty()) {
    if (auto ran = run_segmentation(model, used.buffer, used.frames); !ran) return std::unexpected(ran.error());
    tally_segmentation_window(used.tally, used.tally.windows_seen, used.frames);
  }
  return finish_turns(std::move(used.tally), duration_s);
}

}  // namespace tavik::voiceprints
