#pragma once
// Speaker turns from the segmentation model's windows. Every window votes,
// frame by frame, on whether someone speaks, whether the speaker changes
// and whether voices overlap; a FrameTally adds up the votes of all windows
// of one track, and the turns are read off the tallies. Turns carry no
// speaker identity: diarization embeds each turn and clusters the
// embeddings.
//
// Units: track frames of 16.875 ms (270 samples at 16 kHz); frame f stands
// for f × 0.016875 + 0.03096875 seconds. Spans are f64 seconds of the
// track.
//
// Thread contract: plain values and pure functions; a tally is fed and read
// by one thread at a time (its stream's owner). Nothing here fails or logs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik::voiceprints {

inline constexpr double FRAME_STEP_S = 0.016875;
inline constexpr double FRAME_OFFSET_S = 0.03096875;

// The activity probabilities of local speakers 0, 1 and 2 at one frame of
// one window, each in [0, 1]. Local speaker numbers mean nothing outside
// their window.
using ActivityFrame = std::array<float, 3>;

struct TurnSpan {
  double start_s = 0.0;
  double end_s = 0.0;
  bool operator==(const TurnSpan&) const = default;
};

// Speaker turns and overlap regions (two or more voices at once), each in
// time order.
struct TurnSet {
  std::vector<TurnSpan> turns;
  std::vector<TurnSpan> overlaps;
  bool operator==(const TurnSet&) const = default;
};

// The per-frame vote counters of one track. The four lists always have the
// same length, the number of track frames reached so far; they only grow.
struct FrameTally {
  std::vector<std::uint32_t> covering;  // windows that covered the frame
  std::vector<std::uint32_t> speech;    // ... in which some local speaker was active
  std::vector<std::uint32_t> change;    // ... in which it lay within 12 frames of a speaker change
  std::vector<std::uint32_t> overlap;   // ... in which two or more local speakers were active
  double hop_frames = 0.0;              // the window step in frames: step seconds / 0.016875
  std::size_t frames_per_window = 0;    // frame count of the first window tallied; 0 before
  std::uint64_t windows_seen = 0;       // one more than the highest window index tallied
  bool operator==(const FrameTally&) const = default;
};

// Adds the votes of window k (the window starting at sample k × step),
// whose first frame is track frame round(k × hop_frames). Frames beyond the
// first window's frame count are ignored.
void tally_segmentation_window(FrameTally& tally, std::uint64_t k, std::span<const ActivityFrame> frames);

// Turns and overlap regions from counters of equal length (the shortest
// length is used when they differ); the last turn of each speech region and
// every overlap region end no later than duration_s.
TurnSet turns_from_tally(std::span<const std::uint32_t> covering, std::span<const std::uint32_t> speech,
                         std::span<const std::uint32_t> change, std::span<const std::uint32_t> overlap,
                         double duration_s);

// The final turns of a track of duration_s seconds (its sample count /
// 16000); empty when no window was tallied.
TurnSet finish_turns(FrameTally&& tally, double duration_s);

// During a recording: the spans that later windows can no longer change
// and that end at least 3 s before the frames so far end.
TurnSet turns_so_far(const FrameTally& tally);

// Lends every span without a label the label of the nearest labelled span
// (gap between them, 0 when they touch or overlap; on equal gaps the
// longer span, then the earlier one). No labelled span: the labels come
// back unchanged. One label per span; labels missing at the end count as
// none and extra labels are ignored.
std::vector<std::optional<std::uint32_t>> fill_labels_from_nearest(
    std::span<const TurnSpan> spans, std::span<const std::optional<std::uint32_t>> labels);

}  // namespace tavik::voiceprints
