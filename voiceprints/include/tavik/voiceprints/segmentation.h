#pragma once
// Cutting one track into speaker turns with the segmentation model. Audio
// arrives in slices of any length; every 10-second window (160,000
// samples) is run through the model as soon as it is complete, the windows
// starting one step apart, and its per-frame activities are tallied
// (speaker_turns.h). At the end one last zero-padded window runs and the
// turns are read off the tallies. Window j covers samples j × step to
// j × step + 159,999 whatever the slice sizes.
//
// Units: samples are mono 16 kHz f32 with full scale ±1 (a 16-bit sample
// s is s / 32768); durations are f64 seconds.
//
// Thread contract: a stream and the model it is pushed through are used by
// one thread at a time. A model's input buffer is overwritten by every
// window, so one SegmentationModel may serve several streams one after
// another, never two at once. Live naming may read the stream's tally with
// turns_so_far between pushes.

#include <cstdint>
#include <span>
#include <vector>

#include "tavik/voiceprints/speaker_turns.h"
#include "tavik/voiceprints/voiceprint_error.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::voiceprints {

inline constexpr std::size_t SEGMENTATION_WINDOW_SAMPLES = 160000;

struct SegmentationStream {
  // Samples received and not yet dropped; never more than one window.
  std::vector<float> buffer;
  // Scratch: the decoded frames of the last window run.
  std::vector<ActivityFrame> frames;
  FrameTally tally;
  // The window step in samples, 1 to 160,000.
  std::uint64_t step_samples = 1;
  // Every sample ever given to segmentation_push.
  std::uint64_t samples_pushed = 0;
};

// A stream whose windows start step_seconds apart (1.0 in every caller:
// 16,000 samples). The step is at least one sample; a step longer than the
// window is taken as the window itself, so no audio is skipped.
SegmentationStream new_segmentation_stream(float step_seconds);

// Takes the samples (any count, 0 included) and runs every window they
// complete. On a failed run the full window stays buffered, the rest of the
// slice is not taken, and the error is returned: Runtime (ONNX Runtime's
// text) or Decode "segmentation output shape [a, b, c]" when the first
// output is not [batch, frames, 7].
VoiceprintResult<void> segmentation_push(SegmentationStream& stream, SegmentationModel& model,
                                         std::span<const float> samples);

// Runs what the buffer holds as a last, zero-padded window and returns the
// track's turns; duration_s is the track's sample count / 16,000. A stream
// that never ran a window returns no turns. Consumes the stream, also on
// failure.
VoiceprintResult<TurnSet> segmentation_finish(SegmentationStream&& stream, SegmentationModel& model,
                                              double duration_s);

}  // namespace tavik::voiceprints
