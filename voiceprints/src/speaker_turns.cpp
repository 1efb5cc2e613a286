/*
 * Turns the speaker activities of many windows into timed turns and overlaps.
 * tally_segmentation_window places a window on a common frame axis and adds its votes, so windows
 * that share frames are settled by the share of votes. turns_from_tally then cuts the speech
 * regions at the change peaks. finish_turns does this once and consumes the tally, while
 * turns_so_far reads only settled frames and leaves the tally usable. Local speaker indices serve
 * only to find changes within one window and do not reach the result.
 */
#include "tavik/voiceprints/speaker_turns.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace tavik::voiceprints {

namespace {

constexpr float ONSET = 0.5f;
constexpr float OFFSET = 0.4f;
constexpr std::size_t CHANGE_HALF_WIDTH = 12;
constexpr std::size_t GAP_FILL_FRAMES = 11;
constexpr std::size_t MIN_FRAMES = 6;
constexpr double CHANGE_VOTE = 0.3;
constexpr std::size_t PEAK_SPACING = 18;
constexpr double LIVE_MARGIN_S = 3.0;

double frame_time(std::size_t frame) { return static_cast<double>(frame) * FRAME_STEP_S + FRAME_OFFSET_S; }

// round(value) with halves away from zero; a negative or NaN value gives 0,
// a value too large for the index type the largest index.
std::size_t rounded_index(double value) {
  if (!(value > 0.0)) return 0;
  const double rounded = std::round(value);
  // Converting a double outside the integer's range is undefined, and the largest 64-bit index
  // rounds up to 2^64 as a double, hence >= and not >.
  if (rounded >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(rounded);
}

struct Run {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
};

// The runs come out in ascending order and never touch, which the gap and spacing subtractions on
// unsigned indices rely on. The mask 0,1,1,0,1 gives {1,3} and {4,5}.
std::vector<Run> runs_of(const std::vector<bool>& mask) {
  std::vector<Run> runs;
  for (std::size_t f = 0; f < mask.size();) {
    if (!mask[f]) {
      ++f;
      continue;
    }
    const std::size_t start = f;
    while (f < mask.size() && mask[f]) ++f;
    runs.push_back({start, f});
  }
  return runs;
}

// The speech regions: speech frames by vote, gaps of at most 11 frames
// closed, runs of at least 6 frames kept.
std::vector<Run> speech_regions(std::span<const std::uint32_t> covering, std::span<const std::uint32_t> speech) {
  std::vector<bool> mask(covering.size(), false);
  for (std::size_t f = 0; f < mask.size(); ++f) {
    mask[f] = covering[f] > 0 && static_cast<double>(speech[f]) / static_cast<double>(covering[f]) >= 0.5;
  }
  const std::vector<Run> raw = runs_of(mask);
  // Gaps are closed before short runs are dropped, so fragments can save each other: runs 10-14
  // and 20-23 are too short alone, but their gap of 6 frames is filled and 10-23 is kept.
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i].start - raw[i - 1].end <= GAP_FILL_FRAMES) {
      std::fill(mask.begin() + static_cast<std::ptrdiff_t>(raw[i - 1].end),
                mask.begin() + static_cast<std::ptrdiff_t>(raw[i].start), true);
    }
  }
  std::vector<Run> regions;
  for (const Run& run : runs_of(mask)) {
    if (run.end - run.start >= MIN_FRAMES) regions.push_back(run);
  }
  return regions;
}

struct Peak {
  std::size_t frame = 0;
  double value = 0.0;
};

// The change peaks: one per run of change score ≥ 0.3, at the middle of the
// run's frames that reach its highest score; peaks closer than 18 frames
// compete and the strictly higher one stays.
std::vector<Peak> change_peaks(std::span<const std::uint32_t> covering, std::span<const std::uint32_t> change) {
  std::vector<double> score(covering.size(), 0.0);
  std::vector<bool> mask(covering.size(), false);
  for (std::size_t f = 0; f < score.size(); ++f) {
    if (covering[f] > 0) score[f] = static_cast<double>(change[f]) / static_cast<double>(covering[f]);
    mask[f] = score[f] >= CHANGE_VOTE;
  }
  std::vector<Peak> peaks;
  for (const Run& run : runs_of(mask)) {
    double best = score[run.start];
    for (std::size_t f = run.start; f < run.end; ++f) best = std::max(best, score[f]);
    std::vector<std::size_t> equal;
    for (std::size_t f = run.start; f < run.end; ++f) {
      if (score[f] == best) equal.push_back(f);
    }
    // On a plateau over frames 40 to 44 the index is 5 / 2 = 2, which puts the peak at 42; an even
    // count takes the later of the two middle frames.
    const Peak peak{equal[equal.size() / 2], best};
    // On a tie the earlier peak stays. A replacement always lies later than the peak it replaces,
    // so it only moves away from the one before, and kept peaks remain at least 18 frames apart.
    if (!peaks.empty() && peak.frame - peaks.back().frame < PEAK_SPACING) {
      if (peak.value > peaks.back().value) peaks.back() = peak;
    } else {
      peaks.push_back(peak);
    }
  }
  return peaks;
}

}  // namespace

void tally_segmentation_window(FrameTally& tally, std::uint64_t k, std::span<const ActivityFrame> frames) {
  // turns_so_far takes every window below windows_seen as already counted, so windows should be
  // tallied in ascending k; a late one would still change frames treated as settled.
  tally.windows_seen = std::max<std::uint64_t>(tally.windows_seen, k + 1);
  // The first window with frames fixes the length for the whole tally; later windows are cut to
  // it.
  if (tally.frames_per_window == 0) tally.frames_per_window = frames.size();
  const std::size_t n = std::min(frames.size(), tally.frames_per_window);
  if (n == 0) return;
  // Rounded afresh from k, so fractions do not add up: with a hop of 59.3 frames, window 10 starts
  // at 593, not at 590.
  const std::size_t first = rounded_index(static_cast<double>(k) * tally.hop_frames);
  // A window whose frames cannot all be indexed is beyond any real track.
  if (first > std::numeric_limits<std::size_t>::max() - n) return;
  if (tally.covering.size() < first + n) {
    tally.covering.resize(first + n, 0);
    tally.speech.resize(first + n, 0);
    tally.change.resize(first + n, 0);
    tally.overlap.resize(first + n, 0);
  }

  // Hysteresis per local speaker, every window starting inactive; then the
  // chosen speaker of each frame: the most probable active one, the higher
  // index on a tie.
  std::vector<int> chosen(n, -1);
  std::vector<bool> overlapping(n, false);
  std::array<bool, 3> active{};
  for (std::size_t i = 0; i < n; ++i) {
    int count = 0;
    for (std::size_t s = 0; s < 3; ++s) {
      const float p = frames[i][s];
      // A probability of 0.45 keeps an active speaker active but does not start an inactive one,
      // so values wavering around 0.5 do not chop up the speech.
      if (!active[s] && p >= ONSET) {
        active[s] = true;
      } else if (active[s] && p < OFFSET) {
        active[s] = false;
      }
      if (!active[s]) continue;
      ++count;
      if (chosen[i] < 0 ||
          std::strong_order(p, frames[i][static_cast<std::size_t>(chosen[i])]) != std::strong_ordering::less) {
        chosen[i] = static_cast<int>(s);
      }
    }
    overlapping[i] = count >= 2;
  }

  // Change points: where the chosen speaker becomes another one than the
  // last speaker heard; across a silent gap, at the gap's middle.
  std::vector<bool> marked(n, false);
  if (n >= 2) {
    int last = chosen[0];
    std::size_t gap_start = chosen[0] >= 0 ? 1 : 0;
    for (std::size_t m = 1; m < n; ++m) {
      const int c = chosen[m];
      if (c < 0) continue;
      // While nobody has been heard `last` is -1, so the first voice in a window is no change, and
      // neither is the same speaker returning after a pause.
      if (c != chosen[m - 1] && last >= 0 && c != last) {
        // gap_start is the frame after the last one with speech. For the chosen speakers 0, 0, -1,
        // -1, -1, 1 it is 2 when m is 5, so the point is (2 + 5) / 2 = 3, the middle of the gap.
        const std::size_t point = chosen[m - 1] == last ? m : (gap_start + m) / 2;
        // Marks up to 25 frames around the point, clipped to the window, so that windows placing
        // the same change a few frames apart still vote for common frames.
        const std::size_t from = point >= CHANGE_HALF_WIDTH ? point - CHANGE_HALF_WIDTH : 0;
        const std::size_t to = std::min(n, point + CHANGE_HALF_WIDTH + 1);
        for (std::size_t f = from; f < to; ++f) marked[f] = true;
      }
      last = c;
      gap_start = m + 1;
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t f = first + i;
    tally.covering[f] += 1;
    if (chosen[i] >= 0) tally.speech[f] += 1;
    if (marked[i]) tally.change[f] += 1;
    if (overlapping[i]) tally.overlap[f] += 1;
  }
}

TurnSet turns_from_tally(std::span<const std::uint32_t> covering, std::span<const std::uint32_t> speech,
                         std::span<const std::uint32_t> change, std::span<const std::uint32_t> overlap,
                         double duration_s) {
  const std::size_t length = std::min({covering.size(), speech.size(), change.size(), overlap.size()});
  covering = covering.first(length);
  speech = speech.first(length);
  change = change.first(length);
  overlap = overlap.first(length);

  TurnSet set;
  const std::vector<Peak> peaks = change_peaks(covering, change);
  for (const Run& region : speech_regions(covering, speech)) {
    std::size_t from = region.start;
    for (const Peak& peak : peaks) {
      // A peak on the region's edge would cut off an empty piece, so only peaks strictly inside
      // count.
      if (peak.frame <= region.start || peak.frame >= region.end) continue;
      // A piece of 5 frames or fewer before a change is dropped.
      if (peak.frame - from > MIN_FRAMES - 1) set.turns.push_back({frame_time(from), frame_time(peak.frame)});
      // The start moves on even when the piece was dropped: a region 100-200 with peaks at 103 and
      // 150 gives the turns 103-150 and 150-200. Since peaks are at least 18 frames apart, only a
      // region's first piece can be dropped here.
      from = peak.frame;
    }
    if (region.end - from >= MIN_FRAMES) {
      set.turns.push_back({frame_time(from), std::min(frame_time(region.end), duration_s)});
    }
  }

  std::vector<bool> overlapping(length, false);
  for (std::size_t f = 0; f < length; ++f) {
    // Overlap needs more than half of the covering windows, while speech needs just half: 2 votes
    // of 4 are enough for speech but not here. Doubling in 64 bits cannot overflow.
    overlapping[f] = covering[f] > 0 && 2 * std::uint64_t{overlap[f]} > covering[f];
  }
  for (const Run& run : runs_of(overlapping)) {
    if (run.end - run.start >= MIN_FRAMES) {
      set.overlaps.push_back({frame_time(run.start), std::min(frame_time(run.end), duration_s)});
    }
  }
  return set;
}

// Takes over the tally's counts, which are released on return, so the caller must not read the
// tally afterwards. A tally that never got a frame gives an empty set.
TurnSet finish_turns(FrameTally&& tally, double duration_s) {
  const FrameTally used = std::move(tally);
  if (used.frames_per_window == 0) return {};
  return turns_from_tally(used.covering, used.speech, used.change, used.overlap, duration_s);
}

TurnSet turns_so_far(const FrameTally& tally) {
  // Only the frames before the next window's first frame: no later window
  // reaches them.
  const std::size_t settled =
      std::min(tally.covering.size(), rounded_index(static_cast<double>(tally.windows_seen) * tally.hop_frames));
  if (settled == 0) return {};
  const double duration_s = static_cast<double>(settled) * FRAME_STEP_S;
  const auto first = [settled](const std::vector<std::uint32_t>& list) {
    return std::span<const std::uint32_t>(list).first(std::min(settled, list.size()));
  };
  TurnSet set = turns_from_tally(first(tally.covering), first(tally.speech), first(tally.change),
                                 first(tally.overlap), duration_s);
  // Speech near the settled end may still grow, join its neighbour or gain a change peak, so spans
  // ending there are held back: with 20 s settled, one ending at 17.5 s waits and one ending at
  // 17.0 s is returned.
  const auto too_late = [duration_s](const TurnSpan& span) { return span.end_s > duration_s - LIVE_MARGIN_S; };
  std::erase_if(set.turns, too_late);
  std::erase_if(set.overlaps, too_late);
  return set;
}

std::vector<std::optional<std::uint32_t>> fill_labels_from_nearest(
    std::span<const TurnSpan> spans, std::span<const std::optional<std::uint32_t>> labels) {
  std::vector<std::optional<std::uint32_t>> out(spans.size());
  std::vector<std::size_t> labelled;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i < labels.size() && labels[i]) {
      out[i] = labels[i];
      labelled.push_back(i);
    }
  }
  if (labelled.empty()) return out;
  for (std::size_t u = 0; u < spans.size(); ++u) {
    if (out[u]) continue;
    std::size_t best = labelled.front();
    double best_gap = std::numeric_limits<double>::infinity();
    double best_length = -std::numeric_limits<double>::infinity();
    // Only labels given by the caller are candidates, so a filled label is not passed on from span
    // to span.
    for (const std::size_t v : labelled) {
      const double gap =
          std::max({spans[v].start_s - spans[u].end_s, spans[u].start_s - spans[v].end_s, 0.0});
      const double length = spans[v].end_s - spans[v].start_s;
      // Spans that overlap have a gap of 0. For an unlabelled 5-6 s, labelled spans at 2-4 s and
      // 7-10 s are both 1 s away, and the longer second one wins; at equal length the earlier in
      // the list stays.
      if (gap < best_gap || (gap == best_gap && length > best_length)) {
        best = v;
        best_gap = gap;
        best_length = length;
      }
    }
    out[u] = out[best];
  }
  return out;
}

}  // namespace tavik::voiceprints
