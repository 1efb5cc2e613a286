/*
 * Prepares audio for a live decode and turns timed words into caption events. Words are first
 * split into runs at long pauses; each run becomes a Final segment that is both sent and kept,
 * while open words become an Interim that is only returned to the caller. Word times are signed
 * 64-bit here and are narrowed to the unsigned 32-bit times of a segment on the way out.
 */
#include "streaming/live_emit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavik/transcript/profanity.h"
#include "text_scan.h"

namespace tavik::providers_local::streaming {

namespace {

constexpr double LOUDNESS_TARGET_RMS = 0.1;
constexpr double LOUDNESS_MAX_GAIN = 12.0;
constexpr double SILENCE_RMS = 1e-4;

// Saturates instead of wrapping, so a slightly negative start becomes 0 and not a time weeks
// ahead.
std::uint32_t to_u32(std::int64_t ms) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::vector<float> pcm_i16_to_f32(std::span<const std::int16_t> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (const std::int16_t s : samples) out.push_back(static_cast<float>(s) * (1.0f / 32768.0f));
  return out;
}

std::vector<float> normalize_loudness(std::vector<float> samples) {
  if (samples.empty()) return samples;
  double sum = 0.0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  if (rms < SILENCE_RMS) return samples;
  // An RMS of 0.02 gets a gain of 5; 0.005 would need 20 and gets 12; 0.3 gives 1 and returns
  // unchanged below. Peaks that the gain pushes past full scale are clipped.
  const double gain = std::min(LOUDNESS_MAX_GAIN, std::max(1.0, LOUDNESS_TARGET_RMS / rms));
  if (gain <= 1.0) return samples;
  const auto g = static_cast<float>(gain);
  for (float& s : samples) s = std::clamp(s * g, -1.0f, 1.0f);
  return samples;
}

std::optional<JoinedWords> join_words(const std::vector<TimedWord>& words) {
  if (words.empty()) return std::nullopt;
  JoinedWords joined{"", words.front().start_ms, words.back().end_ms};
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined.text += ' ';
    joined.text += trim_white_space(words[i].text);
  }
  return joined;
}

std::vector<std::vector<TimedWord>> split_at_gaps(const std::vector<TimedWord>& words, std::int64_t gap_ms) {
  std::vector<std::vector<TimedWord>> runs;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The test for the first word comes first: it opens the run that `back()` needs and keeps `i -
    // 1` in range. With a gap of 2000, a word ending at 1000 and one starting at 3000 are split,
    // one starting at 2999 is not; overlapping words stay together.
    if (i == 0 || words[i].start_ms - words[i - 1].end_ms >= gap_ms) runs.emplace_back();
    runs.back().push_back(words[i]);
  }
  return runs;
}

std::optional<transcript::Segment> build_final_segment(const std::vector<TimedWord>& words) {
  transcript::Segment segment;
  for (const auto& word : words) {
    std::string text(trim_white_space(transcript::mask_profanity(word.text)));
    if (text.empty()) continue;
    segment.words.push_back(transcript::Word{std::move(text), to_u32(word.start_ms), to_u32(word.end_ms)});
  }
  if (segment.words.empty()) return std::nullopt;
  const std::uint32_t s = segment.words.front().start_ms;
  // Never below `s`, as std::clamp needs ordered bounds. Words at 500–900 and 800–700 give the
  // range 500–700 and become 500–700 and 700–700. Each start is clamped before its end, which uses
  // it as the lower bound.
  const std::uint32_t e = std::max(segment.words.back().end_ms, s);
  for (auto& word : segment.words) {
    word.start_ms = std::clamp(word.start_ms, s, e);
    word.end_ms = std::clamp(word.end_ms, word.start_ms, e);
    if (!segment.text.empty()) segment.text += ' ';
    segment.text += word.text;
  }
  segment.start_ms = s;
  segment.end_ms = e;
  return segment;
}

std::optional<LiveEvent> interim_event(const std::vector<TimedWord>& words) {
  const auto joined = join_words(words);
  if (!joined) return std::nullopt;
  transcript::Segment segment;
  segment.text = transcript::mask_profanity(joined->text);
  segment.start_ms = to_u32(joined->start_ms);
  segment.end_ms = to_u32(joined->end_ms);
  return LiveEvent{LiveEvent::Interim{std::move(segment)}};
}

void emit_final_segment(const std::vector<TimedWord>& words, LiveEventSender* events,
                        std::vector<transcript::Segment>& segments) {
  auto segment = build_final_segment(words);
  if (!segment) return;
  // A copy is sent and the original kept, so the session's result holds the segment even when
  // there is no channel or the send fails.
  if (events != nullptr) (void)events->send(LiveEvent{LiveEvent::Final{*segment}});
  segments.push_back(std::move(*segment));
}

}  // namespace tavik::providers_local::streaming
