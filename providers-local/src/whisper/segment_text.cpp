/*
 * Cleans decoded text, groups tokens into timed words and fits times to the audible part of the
 * audio. Grouping joins raw token bytes first and only then repairs and cleans each word through
 * clean_segment_text. Trimming asks voiced_span for each segment's new bounds and then pulls the
 * words inside them. Times are in milliseconds and audio is counted at 16 samples per millisecond;
 * nothing is kept between calls.
 */
#include "whisper/segment_text.h"

#include <algorithm>
#include <cmath>

#include "tavik/base/utf8.h"
#include "text_scan.h"

namespace tavik::providers_local::whisper_text {

namespace {

constexpr std::size_t VOICED_WINDOW_SAMPLES = 320;
// The threshold is a single-precision 0.006 compared in double precision.
const double VOICED_RMS = static_cast<double>(0.006f);
constexpr std::uint64_t SAMPLES_PER_MS = 16;

// Malformed bytes decode as U+FFFD, so they are dropped too. Dropped characters leave no gap: a
// tab between "a" and "b" gives "ab".
bool is_dropped(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD; }

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The text without its complete tags: "(…)", "[…]" and "*…*". An opening
// mark without its closing one stays, with what follows it.
std::string without_tags(std::string_view text) {
  std::string rest;
  rest.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    // '\0' stands for "not an opening mark". The search takes the first closing mark and does not
    // count nesting. Going byte by byte is sound because these ASCII values never occur inside a
    // multi-byte UTF-8 character.
    const char close = c == '(' ? ')' : c == '[' ? ']' : c == '*' ? '*' : '\0';
    if (close != '\0') {
      const auto end = text.find(close, at + 1);
      if (end != std::string_view::npos) {
        at = end;
        rest += ' ';
        continue;
      }
    }
    rest += c;
  }
  return rest;
}

double window_rms(std::span<const float> samples, std::size_t from) {
  // The window at the end of the audio may be shorter; the mean is taken over the samples it
  // really has.
  const std::size_t to = std::min(from + VOICED_WINDOW_SAMPLES, samples.size());
  if (from >= to) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
  return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace

std::string clean_segment_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = 0;
    const char32_t c = decode_code_point(text, at, next);
    if (!is_dropped(c)) kept.append(text.substr(at, next - at));
    at = next;
  }
  // Trimming comes last because dropping a control character can expose white space at either end.
  return std::string(trim_white_space(kept));
}

bool is_non_speech_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return true;
  // Tags such as "[BLANK_AUDIO]", "(music)" or "*laughs*" are not speech,
  // but the words around them are: "(laughs) we agreed (pause)" stays.
  return !has_alphanumeric(without_tags(trimmed));
}

std::vector<TokenWord> group_token_words(const std::vector<TokenPiece>& tokens, std::int64_t t0_ms,
                                         std::int64_t t1_ms) {
  struct RawWord {
    std::string bytes;
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  std::vector<RawWord> raw;
  for (const auto& token : tokens) {
    // The first token opens a word whatever its bytes are. An empty token never opens a later one,
    // but still moves the current word's end.
    const bool opens = raw.empty() || (!token.bytes.empty() && is_ascii_white_space(token.bytes.front()));
    if (opens) {
      raw.push_back(RawWord{token.bytes, token.t0_ms, token.t1_ms});
    } else {
      raw.back().bytes += token.bytes;
      raw.back().end = token.t1_ms;
    }
  }

  std::vector<TokenWord> words;
  // The floor is the previous kept word's start, not its end, so words may overlap. Within 1000 to
  // 2000, raw times 900-1500, 1400-2300 and 1200-1600 become 1000-1500, 1400-2000 and 1400-1600.
  std::int64_t floor = t0_ms;
  for (const auto& word : raw) {
    std::string text = clean_segment_text(base::utf8_lossy(word.bytes));
    if (text.empty()) continue;
    // std::clamp needs ordered bounds; the inner max provides them even when t1_ms lies before
    // t0_ms.
    std::int64_t start = std::clamp(word.start, t0_ms, std::max(t0_ms, t1_ms));
    start = std::max(start, floor);
    const std::int64_t end = std::clamp(word.end, start, std::max(start, t1_ms));
    floor = start;
    words.push_back(TokenWord{std::move(text), start, end});
  }
  return words;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> voiced_span(std::span<const float> samples,
                                                                   std::uint64_t start_ms, std::uint64_t end_ms) {
  const std::uint64_t n = samples.size();
  // Rounds down, so `limit` never passes the last sample: 16,010 samples count as 1000 ms.
  const std::uint64_t total_ms = n * 1000 / 16000;
  const std::uint64_t e_ms = std::min<std::uint64_t>(end_ms, total_ms);
  if (start_ms >= e_ms) return std::nullopt;
  const std::uint64_t limit = e_ms * SAMPLES_PER_MS;

  std::optional<std::uint64_t> voiced_start;
  for (std::uint64_t j = start_ms * SAMPLES_PER_MS; j < limit; j += VOICED_WINDOW_SAMPLES) {
    if (window_rms(samples, j) >= VOICED_RMS) {
      voiced_start = j;
      break;
    }
  }
  if (!voiced_start) return std::nullopt;

  std::uint64_t voiced_end = limit;
  // Steps back from `limit` in whole windows. For 0 to 100 ms with sound from 20 to 60 ms, the
  // forward scan stops at sample 320; this one rejects the windows at 1280 and 960, accepts 640
  // and sets the end to 960, giving 20 to 60 ms.
  for (std::uint64_t k = limit;;) {
    // The offsets are unsigned, so stepping back from below one window must stop at 0 instead of
    // wrapping.
    const std::uint64_t idx = k < VOICED_WINDOW_SAMPLES ? 0 : k - VOICED_WINDOW_SAMPLES;
    if (idx <= *voiced_start) break;
    if (idx < n && window_rms(samples, idx) >= VOICED_RMS) {
      voiced_end = k;
      break;
    }
    k = idx;
  }

  const std::uint64_t new_start = *voiced_start / SAMPLES_PER_MS;
  const std::uint64_t new_end = voiced_end / SAMPLES_PER_MS;
  if (new_end <= new_start) return std::nullopt;
  return std::pair{new_start, new_end};
}

void trim_to_voiced(std::vector<transcript::Segment>& segments, std::span<const float> samples) {
  for (auto& segment : segments) {
    const auto span = voiced_span(samples, segment.start_ms, segment.end_ms);
    if (!span) continue;
    segment.start_ms = static_cast<std::uint32_t>(span->first);
    segment.end_ms = static_cast<std::uint32_t>(span->second);
    for (auto& word : segment.words) {
      // The start is clamped first because the end is then held at or after it. In a segment
      // trimmed to 200-800, a word at 100-150 becomes 200-200: it stays in the list with no
      // length.
      word.start_ms = std::clamp(word.start_ms, segment.start_ms, segment.end_ms);
      word.end_ms = std::clamp(word.end_ms, word.start_ms, segment.end_ms);
    }
  }
}

}  // namespace tavik::providers_local::whisper_text
