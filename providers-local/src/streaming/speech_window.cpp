/*
 * Settles a decode's words into finals and interims and cuts finished audio off the front of the
 * window. live_speech_window compares the new hypothesis with the previous one and picks a cut by
 * agreement or, when the window is too long, by an anchor or by time. Finals pass through
 * drop_repeated_head before they leave, and a cut that produced finals stores their tail for that
 * check at a later commit. SpeechWindow carries the state between calls. Stream times, speech
 * flags and tail entries have to be worked out with the old offset_ms, before trim_front moves it.
 */
#include "streaming/speech_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "streaming/word_agreement.h"
#include "tavik/transcript/text_compare.h"

namespace tavik::providers_local::streaming {

namespace {

constexpr float GATE_RATIO = 0.031622775f;  // −30 dB
// Without a floor, a window of zeros would get a gate of 0 and all its frames would pass value >=
// gate.
constexpr float GATE_FLOOR = 0.00316f;
constexpr std::int64_t FRAME_MS = 20;
constexpr std::size_t LEAD_SILENCE_FRAMES = 19;
constexpr std::int64_t SHORT_LEAD_MS = 300;
// The cut after full agreement takes no margin before the last word's end, so a match of one or
// two words is not enough to count as a repeat.
constexpr std::uint64_t REPEAT_MIN_AFTER_FULL_AGREEMENT = 3;
constexpr std::uint64_t REPEAT_MIN_DEFAULT = 1;
constexpr std::size_t SECOND_PASS_MIN = 3;

// The last frame may be short and is averaged over its own length: 700 samples give frames of 320,
// 320 and 60. No samples give no frames.
std::vector<float> frame_rms(std::span<const float> samples) {
  std::vector<float> rms;
  rms.reserve(samples.size() / SPEECH_FRAME_SAMPLES + 1);
  for (std::size_t at = 0; at < samples.size(); at += SPEECH_FRAME_SAMPLES) {
    const std::size_t end = std::min(at + SPEECH_FRAME_SAMPLES, samples.size());
    double sum = 0.0;
    for (std::size_t i = at; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(end - at))));
  }
  return rms;
}

SpeechFrames flags_at(const std::vector<float>& rms, float gate) {
  SpeechFrames frames;
  frames.gate = gate;
  frames.speech.reserve(rms.size());
  for (const float value : rms) frames.speech.push_back(value >= gate);
  return frames;
}

// The cut the settled words allow, if any, and the repeat minimum the next
// commit needs for a repeat at its first word.
struct Cut {
  std::int64_t at_ms = 0;
  std::uint64_t repeat_min = REPEAT_MIN_DEFAULT;
};

// The previous decode's word after the agreed ones, when there is one.
struct NextWord {
  bool exists = false;
  std::int64_t start_ms = 0;
};

// With all words agreed, the cut is the last word's end, which may lie past the audio because
// trim_front clamps it. Otherwise it is held back by CUT_MARGIN_MS, so that the next, still open
// word keeps its onset: if the last agreed word ends at 1000 and the next starts at 960, the point
// is 960 and the cut 810.
std::optional<Cut> settled_cut(const std::vector<TimedWord>& words, std::size_t agreed, NextWord next,
                               std::int64_t duration) {
  if (agreed == 0) return std::nullopt;
  const std::int64_t end = clipped_end(words, agreed - 1);
  // The previous decode started its next word inside the last agreed word:
  // cut before that start rather than at the agreed word's end.
  const bool started_inside = next.exists && words[agreed - 1].start_ms < next.start_ms && next.start_ms < end;
  if (!started_inside && agreed == words.size()) return Cut{end, REPEAT_MIN_AFTER_FULL_AGREEMENT};
  const std::int64_t point = started_inside ? next.start_ms : end;
  // Words are still open here, and a cut this late would leave them no more audio than the margin.
  if (point >= duration) return std::nullopt;
  return Cut{std::max<std::int64_t>(point - CUT_MARGIN_MS, 0), REPEAT_MIN_DEFAULT};
}

std::vector<TimedWord> slice(const std::vector<TimedWord>& words, std::size_t from, std::size_t to) {
  // Fewer words can agree than are already final; the inverted range then means no words, and
  // building a vector from it would be undefined.
  if (from >= to) return {};
  return std::vector<TimedWord>(words.begin() + static_cast<std::ptrdiff_t>(from),
                                words.begin() + static_cast<std::ptrdiff_t>(to));
}

// Call after trim_front: the deadline counts from the new front. For a cut at stream time 7000 it
// is 7300.
void store_tail(SpeechWindow& window, std::vector<TailEntry> entries, std::uint64_t min_match, float gate) {
  window.tail = std::move(entries);
  window.tail_deadline_ms = window.offset_ms + TAIL_CHECK_MS;
  window.tail_min_match = min_match;
  window.tail_gate = gate;
}

// The time-cut: words of the hypothesis from `from` on that end by `cut`
// become final, the window loses its first `cut` ms, and the finals' tail
// is kept for the next commit. Returns (finals, interims) in stream time.
std::pair<std::vector<TimedWord>, std::vector<TimedWord>> cut_by_time(SpeechWindow& window,
                                                                      const std::vector<TimedWord>& words,
                                                                      std::size_t from, std::int64_t cut,
                                                                      const SpeechFrames& frames) {
  ++window.cap_cuts;
  std::vector<TimedWord> finals;
  std::vector<TimedWord> interims;
  // A word across the cut stays interim: with a cut at 7000, a word from 6800 to 7000 is final and
  // one from 6900 to 7100 is not.
  for (std::size_t i = from; i < words.size(); ++i) {
    (words[i].end_ms <= cut ? finals : interims).push_back(words[i]);
  }
  finals = to_stream_time(finals, window.offset_ms);
  interims = to_stream_time(interims, window.offset_ms);
  // Reads window.samples and the tail of the earlier cut, so it has to come before trim_front and
  // store_tail.
  drop_repeated_head(window, finals);
  auto tail = tail_entries(finals, frames.speech, window.offset_ms);
  window.prev_stream_words = to_stream_time(words, window.offset_ms);
  window.prev_words = words;
  trim_front(window, cut);
  if (!tail.empty()) store_tail(window, std::move(tail), REPEAT_MIN_DEFAULT, frames.gate);
  return {std::move(finals), std::move(interims)};
}

}  // namespace

std::int64_t SpeechWindow::duration_ms() const { return static_cast<std::int64_t>(samples.size()) * 1000 / 16000; }

SpeechFrames speech_frames(std::span<const float> samples) {
  const auto rms = frame_rms(samples);
  const float loudest = rms.empty() ? 0.0f : *std::max_element(rms.begin(), rms.end());
  return flags_at(rms, std::max(GATE_RATIO * loudest, GATE_FLOOR));
}

SpeechFrames speech_frames_at(std::span<const float> samples, float gate) { return flags_at(frame_rms(samples), gate); }

std::vector<TimedWord> to_stream_time(const std::vector<TimedWord>& words, std::int64_t offset_ms) {
  std::vector<TimedWord> out = words;
  for (auto& word : out) {
    word.start_ms += offset_ms;
    word.end_ms += offset_ms;
  }
  return out;
}

bool trim_front(SpeechWindow& window, std::int64_t ms) {
  const std::int64_t d = std::clamp<std::int64_t>(ms, 0, window.duration_ms());
  if (d == 0) return false;
  // 16 samples make one ms. duration_ms rounds down, so a remainder of under 1 ms can stay behind
  // after a full trim.
  const auto drop = std::min(window.samples.size(), static_cast<std::size_t>(d) * 16);
  window.samples.erase(window.samples.begin(), window.samples.begin() + static_cast<std::ptrdiff_t>(drop));
  window.offset_ms += d;
  // These times count from the old front, and committed counts words of that hypothesis, so both
  // restart. prev_stream_words is kept, which lets a later forced cut still look for an anchor.
  window.prev_words.clear();
  window.committed = 0;
  return true;
}

std::vector<TailEntry> tail_entries(const std::vector<TimedWord>& finals, const std::vector<bool>& frame_speech,
                                    std::int64_t offset_ms) {
  const std::size_t first = finals.size() > TAIL_WORDS ? finals.size() - TAIL_WORDS : 0;
  const auto frame_count = static_cast<std::int64_t>(frame_speech.size());
  std::vector<TailEntry> entries;
  for (std::size_t i = first; i < finals.size(); ++i) {
    const std::int64_t start = std::max<std::int64_t>(finals[i].start_ms - offset_ms, 0);
    const std::int64_t end = std::max<std::int64_t>(finals[i].end_ms - offset_ms, 0);
    // Rounds outwards to whole frames: a word from 110 to 150 ms covers frames 5, 6 and 7.
    const std::int64_t lo = start / FRAME_MS;
    const std::int64_t hi = std::min(frame_count, (end + FRAME_MS - 1) / FRAME_MS);
    std::int64_t covered = 0;
    std::int64_t speech = 0;
    for (std::int64_t f = lo; f < hi; ++f) {
      ++covered;
      if (frame_speech[static_cast<std::size_t>(f)]) ++speech;
    }
    // Half the covered frames are enough for speech. A word that covers none, such as one past the
    // end of the audio, is not speech.
    entries.push_back(TailEntry{transcript::normalize_word(finals[i].text), covered > 0 && 2 * speech >= covered});
  }
  return entries;
}

void drop_repeated_head(SpeechWindow& window, std::vector<TimedWord>& finals) {
  if (finals.empty()) return;
  // Taken before the checks below, so the tail is spent even if the deadline has passed or nothing
  // matches. Only empty finals leave it in place.
  std::optional<std::vector<TailEntry>> taken = std::move(window.tail);
  window.tail.reset();
  if (!taken) return;
  const std::vector<TailEntry>& tail = *taken;
  if (finals.front().start_ms >= window.tail_deadline_ms) return;

  // How much speech leads the new window decides how many of the repeated
  // words may have been real speech worth keeping out.
  const SpeechFrames frames = speech_frames_at(window.samples, window.tail_gate);
  // The lead ends at the last speech frame before 20 silent frames in a row; gaps of up to 19 are
  // bridged. Speech in frames 0 to 4 and 15, then silence, gives lead_end 16, so 320 ms.
  std::size_t lead_end = 0;
  std::size_t silent = 0;
  for (std::size_t f = 0; f < frames.speech.size(); ++f) {
    if (frames.speech[f]) {
      lead_end = f + 1;
      silent = 0;
    } else if (silent == LEAD_SILENCE_FRAMES) {
      break;
    } else {
      ++silent;
    }
  }
  const std::int64_t lead_ms = FRAME_MS * static_cast<std::int64_t>(lead_end);
  // The limit on speech entries among the tail words a match covers: none after a silent lead, one
  // for a lead of up to 300 ms, no limit beyond. Two spoken tail words are thus not matched
  // against a 200 ms lead.
  const std::size_t allowed = lead_ms == 0 ? 0 : lead_ms <= SHORT_LEAD_MS ? 1 : std::numeric_limits<std::size_t>::max();

  // The second pass skips one word at the head, in case the decode put a stray word before the
  // repeat, and asks for a longer match in return.
  const std::pair<std::size_t, std::size_t> passes[] = {{0, static_cast<std::size_t>(window.tail_min_match)},
                                                        {1, SECOND_PASS_MIN}};
  for (const auto& [start, minimum] : passes) {
    if (finals.size() <= start) continue;
    // Longest match first. The lower bound is at least 1, since an unsigned length would wrap
    // below 0.
    for (std::size_t length = std::min(finals.size() - start, tail.size()); length >= std::max<std::size_t>(minimum, 1);
         --length) {
      const std::size_t considered = std::min(start + length, tail.size());
      const auto speech_count =
          static_cast<std::size_t>(std::count_if(tail.end() - static_cast<std::ptrdiff_t>(considered), tail.end(),
                                                 [](const TailEntry& e) { return e.speech; }));
      if (speech_count <= allowed) {
        bool equal = true;
        for (std::size_t k = 0; k < length && equal; ++k) {
          equal = transcript::normalize_word(finals[start + k].text) == tail[tail.size() - length + k].text;
        }
        if (equal) {
          // Drops the skipped word too. With the tail "to the store", finals "the store again"
          // match at length 2 and leave "again", if the minimum is 1.
          finals.erase(finals.begin(), finals.begin() + static_cast<std::ptrdiff_t>(start + length));
          return;
        }
      }
    }
  }
}

std::pair<std::vector<TimedWord>, std::vector<TimedWord>> live_speech_window(SpeechWindow& window,
                                                                             std::vector<TimedWord> words) {
  const std::size_t n = words.size();
  const std::size_t committed = window.committed;
  const std::int64_t duration = window.duration_ms();
  const std::int64_t cap = window.cap_ms;

  std::size_t agreed = common_prefix_len(window.prev_words, words);
  std::size_t next = agreed;
  // The prefix brought nothing new, perhaps because one word changed, so look for a matching run
  // further on. The run may end at different positions in the two hypotheses, hence the separate
  // next.
  if (agreed == committed) {
    if (const auto run = find_run_alignment(window.prev_words, words, committed)) {
      agreed = run->new_count;
      next = run->previous_count;
    }
  }
  NextWord next_word;
  if (next > 0 && next < window.prev_words.size()) next_word = {true, window.prev_words[next].start_ms};

  const SpeechFrames frames = speech_frames(window.samples);

  const auto candidate = settled_cut(words, agreed, next_word, duration);
  const bool has_candidate = candidate && candidate->at_ms > 0;
  // A normal cut is enough if it brings the window back within the cap; force is for when it would
  // not, or when there is none.
  const bool forced = has_candidate ? (duration > cap && duration - candidate->at_ms > cap) : duration > cap;

  if (forced && window.prev_stream_words) {
    const std::vector<TimedWord> shifted = to_stream_time(*window.prev_stream_words, -window.offset_ms);
    // With a cap of 10000 and a duration of 12000, the anchor must end between 2150 and 7000. Even
    // after the 150 ms margin, at most 10000 ms remain.
    const auto anchor =
        find_agreement_anchor(shifted, words, duration - cap + CUT_MARGIN_MS, duration - cap / 2, ANCHOR_TOLERANCE_MS);
    if (anchor && anchor->new_count > agreed) {
      ++window.cap_cuts;
      agreed = anchor->new_count;
      next_word = {};
      if (anchor->previous_count < shifted.size()) next_word = {true, shifted[anchor->previous_count].start_ms};
    } else {
      // No anchor reaches past the agreed words, so half the cap is kept whatever the decodes say.
      return cut_by_time(window, words, committed, duration - cap / 2, frames);
    }
  }

  // The agreement path.
  std::vector<TimedWord> finals = to_stream_time(slice(words, committed, agreed), window.offset_ms);
  drop_repeated_head(window, finals);
  std::vector<TimedWord> interims = to_stream_time(slice(words, agreed, n), window.offset_ms);
  auto tail = tail_entries(finals, frames.speech, window.offset_ms);
  // Worked out again because an anchor may have changed agreed and next_word, and before words is
  // moved from below.
  const auto cut = settled_cut(words, agreed, next_word, duration);

  window.committed = agreed;
  window.prev_stream_words = to_stream_time(words, window.offset_ms);
  window.prev_words = std::move(words);
  // trim_front clears the prev_words and committed just set. Without a cut they stay, and the next
  // decode continues from them.
  if (cut && trim_front(window, cut->at_ms) && !tail.empty()) {
    store_tail(window, std::move(tail), cut->repeat_min, frames.gate);
  }
  return {std::move(finals), std::move(interims)};
}

std::vector<TimedWord> cut_quiet_window(SpeechWindow& window) {
  const std::int64_t duration = window.duration_ms();
  if (duration <= window.cap_ms) return {};
  const SpeechFrames frames = speech_frames(window.samples);
  // A copy, because cut_by_time assigns and clears window.prev_words while it holds its words by
  // reference.
  const std::vector<TimedWord> hypothesis = window.prev_words;
  return cut_by_time(window, hypothesis, window.committed, duration - window.cap_ms / 2, frames).first;
}

std::vector<TimedWord> append_to_window(SpeechWindow& window, std::span<const float> samples) {
  window.samples.insert(window.samples.end(), samples.begin(), samples.end());
  // Over its cap, the window waits for the next decode, whose forced cut
  // looks for a point both decodes agree on.
  if (2 * window.duration_ms() <= APPEND_LIMIT_HALF_CAPS * window.cap_ms) return {};
  return cut_quiet_window(window);
}

}  // namespace tavik::providers_local::streaming
