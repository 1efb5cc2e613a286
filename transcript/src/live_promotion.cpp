/*
 * Turns the lines of a live transcript into a session transcript, leaving out lines that repeat
 * each other between the microphone and the system track. line_keys prepares the lines for
 * comparison, find_system_copy looks for a system line that matches a microphone line, and the
 * caller's judge then influences which of the two is dropped. assemble spreads the kept lines over
 * the chunks and makes their times relative to them. The rate and score functions use the same
 * word comparisons to measure how far the microphone text repeats the system track, without
 * changing a line.
 */
#include "tavik/transcript/live_promotion.h"
#include "clock_math.h"

#include <algorithm>
#include <cstdlib>

#include "tavik/transcript/segment_edit.h"
#include "unicode_text.h"

namespace tavik::transcript {
namespace {

// Distances are system start minus microphone start, so a near system line starts at most 8
// seconds before the microphone line or 2 seconds after it.
constexpr std::int64_t NEAR_BEFORE_MS = 8000;
constexpr std::int64_t NEAR_AFTER_MS = 2000;
// Starts one millisecond past the near range, so no pair of lines is both near and late.
constexpr std::int64_t LATE_MIN_MS = 2001;
constexpr std::int64_t LATE_MAX_MS = 8000;
constexpr std::uint32_t BLEED_WINDOW_MS = 20000;
constexpr float OVERLAP_MATCH = 0.75f;
constexpr float PAIR_MATCH = 0.6f;
constexpr std::size_t PARTNER_PREFIX = 4;

using Words = std::vector<std::string_view>;

// The words are views into key.comparison, so the key must outlive them and stay unchanged.
Words words_of(const LineKey& key) { return detail::whitespace_words(key.comparison); }

// The byte length of the first `count` characters, or none when the word
// is shorter.
std::optional<std::size_t> prefix_bytes(std::string_view word, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (at >= word.size()) return std::nullopt;
    std::size_t next = 0;
    detail::decode_at(word, at, next);
    at = next;
  }
  return at;
}

// The subtraction is done in 64 bits with sign, since either line may start first.
bool is_near(const PromoteLine& mic, const PromoteLine& system) {
  const std::int64_t d = static_cast<std::int64_t>(system.start_ms) - mic.start_ms;
  return d >= -NEAR_BEFORE_MS && d <= NEAR_AFTER_MS;
}

bool is_late(const PromoteLine& mic, const PromoteLine& system) {
  const std::int64_t d = static_cast<std::int64_t>(system.start_ms) - mic.start_ms;
  return d >= LATE_MIN_MS && d <= LATE_MAX_MS;
}

bool within(std::uint32_t t, std::uint32_t centre, std::uint32_t reach) {
  // Stops at 0 instead of wrapping: a centre of 5000 with a reach of 20000 gives a lower bound of
  // 0.
  const std::uint32_t lo = centre >= reach ? centre - reach : 0;
  const std::uint32_t hi = detail::saturating_add_ms(centre, reach);
  return t >= lo && t <= hi;
}

std::size_t shared_pairs(const std::set<WordPair>& a, const std::set<WordPair>& b) {
  std::size_t shared = 0;
  for (const WordPair& pair : a) shared += b.count(pair);
  return shared;
}

// w as a run of consecutive words of v, each equal in full.
bool is_consecutive_run(const Words& w, const Words& v) {
  if (w.empty() || w.size() > v.size()) return false;
  return std::search(v.begin(), v.end(), w.begin(), w.end()) != v.end();
}

// The first check of the microphone line that finds a system key:
// (index into the system keys, whether it is the late-echo check).
struct Found {
  std::size_t system = 0;
  bool late_echo = false;
};

// The order of the checks matters: the first one that succeeds decides which system line is
// returned. The late check comes last, so it counts only when no near line matches, and its flag
// makes dedup_live_finals decide by a different rule. A line without words passes none of them.
std::optional<Found> find_system_copy(const LineKey& mic, std::span<const LineKey> system) {
  const Words w = words_of(mic);
  const std::size_t t = w.size();
  const PromoteLine& mic_line = *mic.line;
  // a. Short lines: the words in order (3 to 6 words) or as a run.
  if (t >= 1 && t <= 6) {
    for (std::size_t s = 0; s < system.size(); ++s) {
      if (!is_near(mic_line, *system[s].line)) continue;
      const Words v = words_of(system[s]);
      // One or two words must stand side by side and be equal in full, since so little text would
      // match too easily by prefix. Three or four words need partners in order without a miss;
      // five or six may have one miss.
      const bool match = t >= 3 ? words_in_order(w, v, t >= 5 ? 1 : 0) : is_consecutive_run(w, v);
      if (match) return Found{s};
    }
  }
  // b. Longer lines: three quarters of the words.
  if (t >= 5) {
    for (std::size_t s = 0; s < system.size(); ++s) {
      if (!is_near(mic_line, *system[s].line)) continue;
      if (word_overlap(w, words_of(system[s])) >= OVERLAP_MATCH) return Found{s};
    }
  }
  // c. Word pairs.
  if (t >= 3 && !mic.pairs.empty()) {
    for (std::size_t s = 0; s < system.size(); ++s) {
      if (!is_near(mic_line, *system[s].line) || system[s].pairs.empty()) continue;
      // The share is taken of the microphone line's pairs, so extra text in a longer system line
      // does not lower it. With 3 of 5 pairs shared it is 0.6, which just passes.
      const float share =
          static_cast<float>(shared_pairs(mic.pairs, system[s].pairs)) / static_cast<float>(mic.pairs.size());
      if (share >= PAIR_MATCH) return Found{s};
    }
  }
  // d. Several system lines pooled.
  if (const auto pooled = find_pooled_duplicate(mic, system)) return Found{*pooled};
  // e. The system copy comes a few seconds after the microphone line.
  if (t >= 3) {
    for (std::size_t s = 0; s < system.size(); ++s) {
      if (!is_late(mic_line, *system[s].line)) continue;
      const LineKey& sys = system[s];
      bool match = false;
      // The late check turns the direction round: shares are taken of the system line, because
      // that is the line dropped for a late echo and its content has to be present in the
      // microphone line.
      if (!mic.pairs.empty() && !sys.pairs.empty()) {
        match =
            static_cast<float>(shared_pairs(mic.pairs, sys.pairs)) / static_cast<float>(sys.pairs.size()) >= PAIR_MATCH;
      }
      if (!match) {
        const Words v = words_of(sys);
        match = v.size() >= 5 && word_overlap(v, w) >= OVERLAP_MATCH;
      }
      if (match) return Found{s, true};
    }
  }
  return std::nullopt;
}

// Expects chunks in ascending order of offset_ms.
SessionTranscript assemble(std::span<const PromoteLine> kept, std::span<const EchoChunk> chunks,
                           const std::string& session_id, const std::string& engine_tag,
                           std::int64_t transcribed_at_unix_seconds) {
  std::vector<std::vector<Segment>> mic(chunks.size());
  std::vector<std::vector<Segment>> system(chunks.size());
  for (const PromoteLine& line : kept) {
    std::optional<std::size_t> chunk;
    // Searching from the back finds the last chunk that starts at or before the line. A line
    // earlier than the first chunk finds none and is left out. A line that runs on into the next
    // chunk stays whole in the one where it starts.
    for (std::size_t c = chunks.size(); c-- > 0;) {
      if (chunks[c].offset_ms <= line.start_ms) {
        chunk = c;
        break;
      }
    }
    if (!chunk) continue;
    const std::uint32_t offset = chunks[*chunk].offset_ms;
    Segment segment;
    segment.start_ms = line.start_ms - offset;
    // With an offset of 60000, a line from 61500 to 64000 becomes 1500 to 4000. An end before the
    // start is raised to the start, which the clamps below need: std::clamp requires a lower bound
    // no greater than the upper one.
    segment.end_ms = std::max(line.end_ms >= offset ? line.end_ms - offset : 0u, segment.start_ms);
    segment.text = line.text;
    for (const Word& word : line.words) {
      Word moved = word;
      moved.start_ms = word.start_ms >= offset ? word.start_ms - offset : 0;
      moved.end_ms = word.end_ms >= offset ? word.end_ms - offset : 0;
      // Start goes before end, as the clamped start is the lower bound for the end. In the line
      // above, a word from 61400 to 61800 becomes 1500 to 1800.
      moved.start_ms = std::clamp(moved.start_ms, segment.start_ms, segment.end_ms);
      moved.end_ms = std::clamp(moved.end_ms, moved.start_ms, segment.end_ms);
      segment.words.push_back(std::move(moved));
    }
    (line.track == PromoteTrack::System ? system : mic)[*chunk].push_back(std::move(segment));
  }
  SessionTranscript transcript;
  transcript.schema_version = SESSION_TRANSCRIPT_SCHEMA_VERSION;
  transcript.session_id = session_id;
  transcript.provider = engine_tag;
  transcript.model = engine_tag;
  transcript.transcribed_at_unix_seconds = transcribed_at_unix_seconds;
  // Each chunk gets both tracks, microphone first, even when no line fell into it.
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    ChunkTranscript chunk;
    chunk.chunk_index = chunks[c].chunk_index;
    chunk.tracks.push_back(TrackTranscript{chunks[c].mic_track, chunks[c].mic_wav, std::move(mic[c])});
    chunk.tracks.push_back(TrackTranscript{TrackKind::System, chunks[c].system_wav, std::move(system[c])});
    transcript.chunks.push_back(std::move(chunk));
  }
  return transcript;
}

}  // namespace

// Keys keep the order of `lines`, so one index fits both. They also point into it, so the storage
// behind the span must outlive them.
std::vector<LineKey> line_keys(std::span<const PromoteLine> lines) {
  std::vector<LineKey> keys;
  keys.reserve(lines.size());
  for (const PromoteLine& line : lines) {
    LineKey key;
    key.comparison = normalize_for_comparison(line.text);
    key.pairs = word_pairs(detail::whitespace_words(key.comparison));
    key.line = &line;
    keys.push_back(std::move(key));
  }
  return keys;
}

// Compares the first four characters, counted as decoded characters and not bytes, so "meeting"
// and "meetings" are partners. If either word is shorter than that, both must be equal in full:
// "the" and "then" are not partners.
bool words_are_partners(std::string_view a, std::string_view b) {
  const auto pa = prefix_bytes(a, PARTNER_PREFIX);
  const auto pb = prefix_bytes(b, PARTNER_PREFIX);
  if (!pa || !pb) return a == b;
  return a.substr(0, *pa) == b.substr(0, *pb);
}

// The share of a's words that find a partner in b, so swapping the arguments changes the result: 3
// matched words are 0.75 of a 4-word line but 0.3 of a 10-word one. Each word of b is used once,
// which keeps a repeated word in a from matching the same word again. Word order plays no part.
float word_overlap(const Words& a, const Words& b) {
  if (a.empty()) return 0.0f;
  std::vector<bool> used(b.size(), false);
  std::size_t matches = 0;
  for (const std::string_view word : a) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (!used[j] && words_are_partners(word, b[j])) {
        used[j] = true;
        ++matches;
        break;
      }
    }
  }
  return static_cast<float>(matches) / static_cast<float>(a.size());
}

// The cursor never goes back, so words of v may be skipped but not reused. With one miss allowed,
// "alpha bravo delta" passes against "alpha extra bravo": the extra word is skipped and "delta" is
// the one miss. A search that fails has used up the rest of v.
bool words_in_order(const Words& w, const Words& v, std::size_t max_misses) {
  std::size_t cursor = 0;
  std::size_t misses = 0;
  for (const std::string_view word : w) {
    bool found = false;
    while (cursor < v.size()) {
      if (words_are_partners(word, v[cursor++])) {
        found = true;
        break;
      }
    }
    if (!found && ++misses > max_misses) return false;
  }
  return true;
}

// Catches a microphone line whose words are spread over several system lines, none of which has to
// match by itself. It needs at least 4 words and two near system lines.
std::optional<std::size_t> find_pooled_duplicate(const LineKey& mic, std::span<const LineKey> system) {
  const Words w = words_of(mic);
  if (w.size() <= 3) return std::nullopt;
  std::vector<std::size_t> group;
  for (std::size_t s = 0; s < system.size(); ++s) {
    if (is_near(*mic.line, *system[s].line)) group.push_back(s);
  }
  if (group.size() < 2) return std::nullopt;
  // Pools the words by start time, whatever the order of `system`, because words_in_order depends
  // on the sequence.
  std::stable_sort(group.begin(), group.end(),
                   [&](std::size_t a, std::size_t b) { return system[a].line->start_ms < system[b].line->start_ms; });
  Words pooled;
  for (const std::size_t s : group) {
    const Words v = words_of(system[s]);
    pooled.insert(pooled.end(), v.begin(), v.end());
  }
  // The division rounds down: no miss for 4 or 5 words, one for 6 to 11, two for 12 to 17.
  if (!words_in_order(w, pooled, w.size() / 6)) return std::nullopt;
  const auto distance = [&](std::size_t s) {
    return std::abs(static_cast<std::int64_t>(system[s].line->start_ms) - mic.line->start_ms);
  };
  // Returns the group's line that starts closest to the microphone line, the earlier one on a tie,
  // as an index into `system`.
  std::size_t best = group.front();
  for (const std::size_t s : group) {
    if (distance(s) < distance(best)) best = s;
  }
  return best;
}

// The share of microphone lines with at least 4 words for which three quarters of the words have
// partners in the system lines starting within 20 seconds either way. Shorter lines count in
// neither number: 1 hit among 4 long lines gives 0.25, however many short ones there are.
float bleed_rate(std::span<const PromoteLine> lines) {
  // Holds the normalized texts for the whole function, since the word lists below are views into
  // them.
  std::vector<std::string> comparisons;
  comparisons.reserve(lines.size());
  for (const PromoteLine& line : lines) comparisons.push_back(normalize_for_comparison(line.text));
  std::size_t considered = 0;
  std::size_t hits = 0;
  for (std::size_t m = 0; m < lines.size(); ++m) {
    if (lines[m].track != PromoteTrack::Mic) continue;
    const Words w = detail::whitespace_words(comparisons[m]);
    if (w.size() < 4) continue;
    ++considered;
    Words pooled;
    for (std::size_t s = 0; s < lines.size(); ++s) {
      if (lines[s].track != PromoteTrack::System || !within(lines[s].start_ms, lines[m].start_ms, BLEED_WINDOW_MS)) {
        continue;
      }
      const Words v = detail::whitespace_words(comparisons[s]);
      pooled.insert(pooled.end(), v.begin(), v.end());
    }
    if (word_overlap(w, pooled) >= OVERLAP_MATCH) ++hits;
  }
  return considered == 0 ? 0.0f : static_cast<float>(hits) / static_cast<float>(considered);
}

// Counts the same microphone lines as bleed_rate but is stricter: the words must also come in
// order, within the near range and from at least two system lines.
float pooled_dup_rate(std::span<const PromoteLine> lines) {
  const std::vector<LineKey> keys = line_keys(lines);
  std::vector<LineKey> system;
  for (const LineKey& key : keys) {
    if (key.line->track == PromoteTrack::System) system.push_back(key);
  }
  std::size_t considered = 0;
  std::size_t duplicates = 0;
  for (const LineKey& key : keys) {
    if (key.line->track != PromoteTrack::Mic || words_of(key).size() < 4) continue;
    ++considered;
    if (find_pooled_duplicate(key, system)) ++duplicates;
  }
  return considered == 0 ? 0.0f : static_cast<float>(duplicates) / static_cast<float>(considered);
}

std::optional<float> live_bleed_score(const PromoteLine& line, std::span<const PromoteLine> recent,
                                      std::uint32_t window_ms) {
  if (line.track == PromoteTrack::System) return std::nullopt;
  const std::string comparison = normalize_for_comparison(line.text);
  const Words w = detail::whitespace_words(comparison);
  if (w.size() <= 3) return std::nullopt;
  std::string joined;
  for (const PromoteLine& other : recent) {
    if (other.track != PromoteTrack::System || !within(other.start_ms, line.start_ms, window_ms)) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(other.text);
  }
  if (joined.empty()) return 0.0f;
  const std::string pooled = normalize_for_comparison(joined);
  return word_overlap(w, detail::whitespace_words(pooled));
}

// Each microphone line leads to at most one dropped line. The loop only marks lines, because keys
// and system_index refer to positions in `lines`; the survivors are copied afterwards in their old
// order.
std::vector<PromoteLine> dedup_live_finals(std::span<const PromoteLine> lines, const EchoJudgeFn& judge) {
  const std::vector<LineKey> keys = line_keys(lines);
  std::vector<std::size_t> system_index;  // position in `lines` of each system key
  std::vector<LineKey> system;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].line->track != PromoteTrack::System) continue;
    system_index.push_back(i);
    system.push_back(keys[i]);
  }
  std::vector<bool> dropped(lines.size(), false);
  for (std::size_t m = 0; m < keys.size(); ++m) {
    if (keys[m].line->track != PromoteTrack::Mic) continue;
    const auto found = find_system_copy(keys[m], system);
    if (!found) continue;
    const PromoteLine& sys_line = *system[found->system].line;
    const EchoVerdict verdict = judge(lines[m], sys_line);
    // A late echo can cost only the system line, and only on Yes; on any other verdict both lines
    // stay.
    if (found->late_echo) {
      if (verdict == EchoVerdict::Yes) dropped[system_index[found->system]] = true;
      continue;
    }
    if (verdict == EchoVerdict::Undecided) continue;
    // On Yes the system line goes if three quarters of its words have partners in the microphone
    // line. If only 4 of its 8 words do, the overlap is 0.5, so it stays and the microphone line
    // is dropped, as it is on a verdict that is neither Yes nor Undecided.
    if (verdict == EchoVerdict::Yes &&
        word_overlap(words_of(system[found->system]), words_of(keys[m])) >= OVERLAP_MATCH) {
      dropped[system_index[found->system]] = true;
    } else {
      dropped[m] = true;
    }
  }
  std::vector<PromoteLine> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!dropped[i]) kept.push_back(lines[i]);
  }
  return kept;
}

SessionTranscript promote_live_transcript_segments(std::span<const PromoteLine> lines,
                                                   std::span<const EchoChunk> chunks, const std::string& session_id,
                                                   const std::string& engine_tag,
                                                   std::int64_t transcribed_at_unix_seconds, const EchoJudgeFn& judge) {
  const std::vector<PromoteLine> kept = dedup_live_finals(lines, judge);
  return assemble(kept, chunks, session_id, engine_tag, transcribed_at_unix_seconds);
}

SessionTranscript promote_mic_only_transcript(std::span<const PromoteLine> lines, std::span<const EchoChunk> chunks,
                                              const std::string& session_id, const std::string& engine_tag,
                                              std::int64_t transcribed_at_unix_seconds) {
  std::vector<PromoteLine> mic;
  for (const PromoteLine& line : lines) {
    if (line.track == PromoteTrack::Mic) mic.push_back(line);
  }
  // With no system lines in the input nothing can match, so the judge is never called and only
  // fills the parameter.
  SessionTranscript transcript =
      promote_live_transcript_segments(mic, chunks, session_id, engine_tag, transcribed_at_unix_seconds,
                                       [](const PromoteLine&, const PromoteLine&) { return EchoVerdict::Undecided; });
  // assemble gives each chunk a system track, empty here, which is taken out again.
  for (ChunkTranscript& chunk : transcript.chunks) {
    std::erase_if(chunk.tracks, [](const TrackTranscript& t) { return t.track == TrackKind::System; });
  }
  return transcript;
}

}  // namespace tavik::transcript
