/*
 * Puts speakers on transcript segments from a list of speaker turns, and undoes or renumbers the
 * splits this makes. split_segment_at_turns gives words a speaker, gathers them into runs, absorbs
 * the short runs and emits a segment per remaining run under the caller's group id. It falls back
 * to assign_segment_speaker, which labels the segment as a whole, when words cannot be used or no
 * turn is near them. merge_split_groups joins neighbours with the same group id again.
 * renumber_split_groups makes the ids dense over a session and drops those of broken groups.
 */
#include "tavik/transcript/speaker_turns.h"

#include <algorithm>
#include <map>
#include <optional>

#include "tavik/transcript/segment_edit.h"
#include "unicode_text.h"

namespace tavik::transcript {
namespace {

constexpr std::uint64_t TURN_REACH_MS = 300;
// Inclusive: a run of 399 ms is short, one of 400 ms with two words is not.
constexpr std::uint32_t SHORT_RUN_MS = 399;

// The turn is half-open. For a turn from 1000 to 2000, t = 900 gives 100, 1999 gives 0 and 2000
// gives 1. The added 1 keeps the end instant from tying with a turn that starts right there.
std::uint64_t instant_distance(std::uint64_t t, const SpeakerTurn& turn) {
  if (t < turn.start_ms) return turn.start_ms - t;
  if (t < turn.end_ms) return 0;
  return t + 1 - turn.end_ms;
}

// Here touching counts as distance 0: a segment starting at 2000 is at 0 from a turn ending at
// 2000, where instant_distance would give 1.
std::uint64_t segment_distance(std::uint64_t a, std::uint64_t b, const SpeakerTurn& turn) {
  if (b < turn.start_ms) return turn.start_ms - b;
  if (a < turn.end_ms) return 0;
  return a - turn.end_ms;
}

// The earliest of the nearest turns within reach, by the given distance.
template <typename Distance>
std::optional<std::uint32_t> nearest_speaker(std::span<const SpeakerTurn> turns, Distance distance) {
  std::optional<std::uint32_t> speaker;
  // One past the reach, so the strict test below takes a distance of 300 and refuses 301. With no
  // turn that near, the result stays empty.
  std::uint64_t best = TURN_REACH_MS + 1;
  for (const SpeakerTurn& turn : turns) {
    const std::uint64_t d = distance(turn);
    if (d < best) {
      best = d;
      speaker = turn.speaker;
    }
  }
  return speaker;
}

// Consecutive words of one speaker. Neighbouring runs in a list have different speakers, and
// absorb_short_runs restores that after each merge.
struct Run {
  std::uint32_t speaker = 0;
  std::vector<Word> words;

  // Pauses between the words count too. Words out of time order give 0, as the unsigned
  // subtraction would wrap to a huge length.
  std::uint32_t duration_ms() const {
    if (words.empty() || words.back().end_ms < words.front().start_ms) return 0;
    return words.back().end_ms - words.front().start_ms;
  }
  // A single word is short however long it lasts, so one stray word cannot form a piece beside
  // other runs.
  bool is_short() const { return words.size() <= 1 || duration_ms() <= SHORT_RUN_MS; }
};

void append_words(Run& to, std::vector<Word> words) {
  to.words.insert(to.words.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
}

// Absorbs the shortest short run into a neighbour until only long runs,
// or one run, remain.
void absorb_short_runs(std::vector<Run>& runs) {
  // Each pass removes at least one run, so the loop ends. Lengths are measured afresh, since a
  // short run may have grown long by absorbing another.
  while (runs.size() > 1) {
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (!runs[i].is_short()) continue;
      if (!pick) {
        pick = i;
        continue;
      }
      const Run& best = runs[*pick];
      // Shortest duration first, then fewest words; the strict comparison leaves the earliest run
      // picked on a full tie.
      const auto key = std::pair{runs[i].duration_ms(), runs[i].words.size()};
      if (key < std::pair{best.duration_ms(), best.words.size()}) pick = i;
    }
    if (!pick) return;
    const std::size_t c = *pick;
    bool into_previous = false;
    if (c == 0) {
      into_previous = false;
    } else if (c == runs.size() - 1) {
      into_previous = true;
    } else {
      // The longer neighbour takes the run and keeps its own speaker; on equal lengths the
      // previous one wins.
      into_previous = runs[c - 1].duration_ms() >= runs[c + 1].duration_ms();
    }
    std::size_t merged = 0;
    if (into_previous) {
      append_words(runs[c - 1], std::move(runs[c].words));
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(c));
      merged = c - 1;
    } else {
      // The absorbed words come earlier in time, so they go in front of the next run's words.
      // After the erase, the enlarged run sits at index c.
      std::vector<Word> words = std::move(runs[c].words);
      words.insert(words.end(), runs[c + 1].words.begin(), runs[c + 1].words.end());
      runs[c + 1].words = std::move(words);
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(c));
      merged = c;
    }
    // Absorbing a run can bring two runs of one speaker together. With speakers 1, 2, 1 lasting
    // 2000, 200 and 1500 ms, the middle goes into the first, and the third then joins it. The
    // following run is handled before the preceding one because erasing it leaves the index merged
    // valid.
    if (merged + 1 < runs.size() && runs[merged + 1].speaker == runs[merged].speaker) {
      append_words(runs[merged], std::move(runs[merged + 1].words));
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(merged + 1));
    }
    if (merged > 0 && runs[merged - 1].speaker == runs[merged].speaker) {
      append_words(runs[merged - 1], std::move(runs[merged].words));
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(merged));
    }
  }
}

// Copies of the words with their texts trimmed; empty ones left out.
std::vector<Word> trimmed_words(const std::vector<Word>& words) {
  std::vector<Word> out;
  for (const Word& word : words) {
    const std::string_view text = detail::trim(word.text);
    if (text.empty()) continue;
    out.push_back(Word{std::string(text), word.start_ms, word.end_ms});
  }
  return out;
}

std::string joined_text(const std::vector<Word>& words) {
  std::vector<std::string_view> texts;
  texts.reserve(words.size());
  // The views borrow the words' texts, so the words must stay unchanged until the join is done.
  for (const Word& word : words) texts.push_back(word.text);
  return detail::join(texts, " ");
}

std::uint32_t span_ms(const Segment& s) { return s.end_ms >= s.start_ms ? s.end_ms - s.start_ms : 0; }

}  // namespace

// Picks the speaker with the largest summed overlap: turns of 400 and 300 ms by one speaker beat a
// single turn of 600 ms by another. Without overlap the nearest turn within reach decides, and
// failing that the segment keeps the speaker_id it came with.
std::vector<Segment> assign_segment_speaker(const Segment& segment, std::span<const SpeakerTurn> turns) {
  Segment out = segment;
  // Overlap per speaker, in order of first appearance.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> totals;
  for (const SpeakerTurn& turn : turns) {
    auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == turn.speaker; });
    if (it == totals.end()) {
      totals.emplace_back(turn.speaker, 0);
      it = totals.end() - 1;
    }
    // Signed, because a turn wholly outside the segment gives a negative value, which is then
    // skipped.
    const std::int64_t overlap = static_cast<std::int64_t>(std::min(turn.end_ms, segment.end_ms)) -
                                 static_cast<std::int64_t>(std::max(turn.start_ms, segment.start_ms));
    if (overlap >= 0) it->second += static_cast<std::uint64_t>(overlap);
  }
  std::optional<std::uint32_t> speaker;
  std::uint64_t best = 0;
  for (const auto& [candidate, total] : totals) {
    // The strict test gives ties to the speaker who appeared first, and a total of 0 never wins,
    // which leaves the choice to nearest_speaker.
    if (total > best) {
      best = total;
      speaker = candidate;
    }
  }
  if (!speaker) {
    speaker = nearest_speaker(
        turns, [&](const SpeakerTurn& turn) { return segment_distance(segment.start_ms, segment.end_ms, turn); });
  }
  if (speaker) out.speaker_id = speaker;
  return {out};
}

std::vector<Segment> split_segment_at_turns(const Segment& segment, std::span<const SpeakerTurn> turns,
                                            std::uint32_t group_id) {
  // Pieces get their text rebuilt from words, so a split is only made when the words account for
  // the segment's text.
  if (segment.words.empty() || !segment_words_match_text(segment) || turns.empty()) {
    return assign_segment_speaker(segment, turns);
  }
  std::vector<std::optional<std::uint32_t>> speakers;
  speakers.reserve(segment.words.size());
  for (const Word& word : segment.words) {
    // Widened to 64 bits before adding, so two late 32-bit times cannot overflow. A word from 1000
    // to 1301 is judged at 1150.
    const std::uint64_t mid = (static_cast<std::uint64_t>(word.start_ms) + word.end_ms) / 2;
    speakers.push_back(nearest_speaker(turns, [&](const SpeakerTurn& turn) { return instant_distance(mid, turn); }));
  }
  const auto first_assigned =
      std::find_if(speakers.begin(), speakers.end(), [](const auto& s) { return s.has_value(); });
  if (first_assigned == speakers.end()) return assign_segment_speaker(segment, turns);
  // Words before the first assigned one take its speaker, and later words out of reach keep the
  // speaker before them: none, 2, none, 1 becomes 2, 2, 2, 1.
  std::uint32_t current = **first_assigned;
  std::vector<Run> runs;
  for (std::size_t i = 0; i < segment.words.size(); ++i) {
    if (speakers[i]) current = *speakers[i];
    if (runs.empty() || runs.back().speaker != current) runs.push_back(Run{current, {}});
    runs.back().words.push_back(segment.words[i]);
  }
  absorb_short_runs(runs);

  // With one speaker left nothing is split: text, words and times stay as they were, and group_id
  // is not used.
  if (runs.size() == 1) {
    Segment out = segment;
    out.speaker_id = runs.front().speaker;
    return {out};
  }
  std::vector<Segment> pieces;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::vector<Word> words = trimmed_words(runs[r].words);
    if (words.empty()) continue;
    // The upper bound is raised to the first start if the last word ends before it, so the range
    // is never inverted.
    clamp_words(words, words.front().start_ms, std::max(words.back().end_ms, words.front().start_ms));
    Segment piece;
    // The outer edges come from the segment and the inner ones from the words, so a pause between
    // two speakers belongs to neither piece.
    piece.start_ms = r == 0 ? segment.start_ms : words.front().start_ms;
    piece.end_ms = r + 1 == runs.size() ? segment.end_ms : words.back().end_ms;
    piece.end_ms = std::max(piece.end_ms, piece.start_ms);
    clamp_words(words, piece.start_ms, piece.end_ms);
    piece.text = joined_text(words);
    piece.words = std::move(words);
    piece.confidence = segment.confidence;
    piece.speaker_id = runs[r].speaker;
    piece.split_group = group_id;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Only adjacent segments with the same id are joined, in their existing order; the joined segment
// carries no group id.
std::vector<Segment> merge_split_groups(std::vector<Segment> segments) {
  std::vector<Segment> out;
  out.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size();) {
    if (!segments[i].split_group) {
      out.push_back(std::move(segments[i++]));
      continue;
    }
    const std::uint32_t group = *segments[i].split_group;
    std::size_t end = i + 1;
    while (end < segments.size() && segments[end].split_group == group) ++end;
    const auto first = segments.begin() + static_cast<std::ptrdiff_t>(i);
    const auto last = segments.begin() + static_cast<std::ptrdiff_t>(end);
    // All or nothing: one member without words matching its text leaves every member separate,
    // with its id cleared.
    const bool joinable =
        std::all_of(first, last, [](const Segment& s) { return !s.words.empty() && segment_words_match_text(s); });
    if (!joinable) {
      for (auto it = first; it != last; ++it) {
        it->split_group.reset();
        out.push_back(std::move(*it));
      }
      i = end;
      continue;
    }
    std::vector<Word> words;
    for (auto it = first; it != last; ++it) {
      std::vector<Word> member = trimmed_words(it->words);
      words.insert(words.end(), member.begin(), member.end());
    }
    if (!words.empty()) {
      clamp_words(words, words.front().start_ms, std::max(words.back().end_ms, words.front().start_ms));
      Segment joined;
      joined.start_ms = first->start_ms;
      joined.end_ms = std::max((last - 1)->end_ms, joined.start_ms);
      clamp_words(words, joined.start_ms, joined.end_ms);
      joined.text = joined_text(words);
      joined.words = std::move(words);
      joined.confidence = first->confidence;
      // The speaker of the longest member; the earliest on equal lengths.
      auto longest = first;
      for (auto it = first; it != last; ++it) {
        if (span_ms(*it) > span_ms(*longest)) longest = it;
      }
      joined.speaker_id = longest->speaker_id;
      out.push_back(std::move(joined));
    }
    i = end;
  }
  return out;
}

// Works in two passes, since a group can only be judged once every track has been seen. Returns
// whether any segment's id was changed or cleared.
bool renumber_split_groups(SessionTranscript& transcript) {
  struct GroupFacts {
    // Counts unbroken stretches of the id. A sound group has exactly one; an id found in two
    // tracks counts two, as previous starts empty for each track.
    std::size_t runs = 0;
    bool sound = true;
  };
  std::map<std::uint32_t, GroupFacts> facts;
  for (const ChunkTranscript& chunk : transcript.chunks) {
    for (const TrackTranscript& track : chunk.tracks) {
      std::optional<std::uint32_t> previous;
      for (const Segment& segment : track.segments) {
        if (segment.split_group) {
          GroupFacts& f = facts[*segment.split_group];
          if (previous != segment.split_group) ++f.runs;
          if (segment.words.empty() || !segment_words_match_text(segment)) f.sound = false;
        }
        // Also set for segments without a group, so the ids 5, none, 5 count as two stretches.
        previous = segment.split_group;
      }
    }
  }
  std::map<std::uint32_t, std::uint32_t> new_ids;
  bool changed = false;
  for (ChunkTranscript& chunk : transcript.chunks) {
    for (TrackTranscript& track : chunk.tracks) {
      for (Segment& segment : track.segments) {
        if (!segment.split_group) continue;
        const GroupFacts& f = facts[*segment.split_group];
        if (f.runs > 1 || !f.sound) {
          segment.split_group.reset();
          changed = true;
          continue;
        }
        // Only used when the id is new. Numbers follow first appearance: 7, 7, 3 becomes 0, 0, 1.
        const std::uint32_t next_id = static_cast<std::uint32_t>(new_ids.size());
        const std::uint32_t new_id = new_ids.try_emplace(*segment.split_group, next_id).first->second;
        if (new_id != *segment.split_group) {
          segment.split_group = new_id;
          changed = true;
        }
      }
    }
  }
  return changed;
}

}  // namespace tavik::transcript
