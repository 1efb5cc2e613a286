/*
 * Joins the recogniser's token pieces into timed words, and words into transcript segments.
 * push_nemotron_token keeps the word being built in a slot owned by the caller, so a word comes
 * out only once a later token shows that it is over. After the last token one word may therefore
 * remain in that slot, and the caller has to take it out. assemble_nemotron_segments does this for
 * a whole stream.
 */
#include "nemotron/nemotron_words.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "streaming/live_emit.h"
#include "text_scan.h"

namespace tavik::providers_local::nemotron {

namespace {

constexpr std::array<std::string_view, 8> FILLER_WORDS = {"um", "uh", "umm", "uhh", "uhm", "erm", "hmm", "mm"};

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool keeps(const TimedWord& word) { return !word.text.empty() && !is_filler_word(word.text); }

}  // namespace

bool word_is_idle(const TimedWord& word, std::int64_t now_ms) { return now_ms - word.end_ms >= IDLE_CLOSE_MS; }

std::optional<TimedWord> push_nemotron_token(std::optional<TimedWord>& pending, const NemotronToken& token) {
  if (token.text == "<unk>") return std::nullopt;
  // A token is taken to last 80 ms, so a word ends 80 ms after its last piece begins: a marked
  // "hel" at 0 and "lo" at 80 give "hello" from 0 to 160.
  const std::int64_t end = token.time_ms + 80;
  const bool word_start = token.text.size() >= WORD_START_MARKER.size() && token.text.starts_with(WORD_START_MARKER);
  // A piece after a pause belongs to the next speech: glued to a word (or a
  // filler) left over from before it, it would start back at that word.
  if (!word_start && pending && !word_is_idle(*pending, token.time_ms)) {
    pending->text += token.text;
    pending->end_ms = end;
    return std::nullopt;
  }
  std::string text = word_start ? token.text.substr(WORD_START_MARKER.size()) : token.text;
  // The new word takes the slot before the old one is judged, so a filler or an empty word is
  // dropped here and the caller gets nothing for it.
  std::optional<TimedWord> previous = std::exchange(pending, TimedWord{std::move(text), token.time_ms, end});
  if (previous && keeps(*previous)) return previous;
  return std::nullopt;
}

bool is_filler_word(std::string_view text) {
  // Strip what is not a letter or a number from both ends.
  std::size_t begin = text.size();
  // begin and end start out crossed, and text without a letter or number leaves them so: "..." is
  // no filler. In "Um," they close round "Um"; marks between letters stay.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = at;
    const char32_t c = decode_code_point(text, at, next);
    if (is_alphanumeric(c)) {
      begin = std::min(begin, at);
      end = next;
    }
    at = next;
  }
  if (begin >= end) return false;
  const std::string_view core = text.substr(begin, end - begin);
  return std::ranges::any_of(FILLER_WORDS,
                             [&](std::string_view filler) { return equals_ascii_case_insensitive(core, filler); });
}

bool starts_new_group(const std::vector<TimedWord>& group, const TimedWord& word) {
  if (group.empty()) return false;
  const std::int64_t gap = word.start_ms - group.back().end_ms;
  // The span leaves the new word out: a gap of 300 ms splits a group of 12000 ms, but not one of
  // 11999 ms.
  const std::int64_t span = group.back().end_ms - group.front().start_ms;
  return gap >= UTTERANCE_GAP_MS || (gap >= LONG_UTTERANCE_GAP_MS && span >= LONG_UTTERANCE_MS);
}

std::vector<transcript::Segment> assemble_nemotron_segments(const std::vector<NemotronToken>& tokens) {
  std::vector<TimedWord> words;
  std::optional<TimedWord> pending;
  for (const auto& token : tokens) {
    if (auto word = push_nemotron_token(pending, token)) words.push_back(std::move(*word));
  }
  if (pending && keeps(*pending)) words.push_back(std::move(*pending));

  std::vector<std::vector<TimedWord>> groups;
  for (auto& word : words) {
    if (groups.empty() || starts_new_group(groups.back(), word)) groups.emplace_back();
    groups.back().push_back(std::move(word));
  }
  std::vector<transcript::Segment> segments;
  for (const auto& group : groups) {
    // A group that yields no segment is skipped, so there can be fewer segments than groups.
    if (auto segment = streaming::build_final_segment(group)) segments.push_back(std::move(*segment));
  }
  return segments;
}

}  // namespace tavik::providers_local::nemotron
