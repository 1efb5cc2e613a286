/*
 * Removes speech that appears twice in a chunk, once on the microphone track and once on the
 * system track, and returns a new transcript with counts of what was done. Each chunk goes through
 * fixed steps: words repeated from the previous segment of the same track are cut, segments are
 * drawn in to the speech in their audio, levels are measured, and then each side is judged against
 * the other. Text and time find the copies, and loudness decides which copy goes. Chunks share no
 * state and can run in parallel.
 */
#include "tavik/transcript/cross_track_dedup.h"
#include "clock_math.h"

#include <algorithm>
#include <optional>
#include <string>

#include "tavik/sealfile/session_location.h"
#include "tavik/transcript/audio_levels.h"
#include "tavik/transcript/backchannel.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/segment_edit.h"
#include "tavik/transcript/speech_bounds.h"
#include "tavik/transcript/text_compare.h"
#include "unicode_text.h"

namespace tavik::transcript {
namespace {

// Only this many words at the end of the previous segment are searched for a repeat, and a repeat
// of one or two words is left alone.
constexpr std::size_t MAX_TAIL_WORDS = 12;
constexpr std::size_t MIN_REPEAT_WORDS = 3;

// With keep_empty there is one key per white-space word, even for bare punctuation, so a count of
// keys is also a count of words to cut from the text.
std::vector<std::string> normalized_words(std::string_view text, bool keep_empty) {
  std::vector<std::string> out;
  for (const std::string_view word : detail::whitespace_words(text)) {
    std::string key = normalize_word(word);
    if (!key.empty() || keep_empty) out.push_back(std::move(key));
  }
  return out;
}

// The last n of `tail` equal `current` from `from` on (an empty token of
// the current segment never matches, and the tail holds none).
bool tail_repeats(const std::vector<std::string>& tail, const std::vector<std::string>& current, std::size_t from,
                  std::size_t n) {
  // This form of std::equal does not check the second range, so callers must keep n within the
  // tail and from + n within the current words.
  return std::equal(tail.end() - static_cast<std::ptrdiff_t>(n), tail.end(),
                    current.begin() + static_cast<std::ptrdiff_t>(from));
}

// The words of c that repeat the end of p: n words at its start, or n
// words after one differing word (n + 1 removed); 0 for none.
std::size_t repeated_lead_in(const Segment& p, const Segment& c) {
  std::vector<std::string> tail = normalized_words(p.text, false);
  if (tail.size() > MAX_TAIL_WORDS) tail.erase(tail.begin(), tail.end() - MAX_TAIL_WORDS);
  const std::vector<std::string> current = normalized_words(c.text, true);
  // The longest repeat is tried first. After "we should go to the market", the segment "go to the
  // market today" fails at 5 words and matches at 4, so 4 is returned.
  for (std::size_t n = std::min(current.size(), tail.size()); n >= MIN_REPEAT_WORDS; --n) {
    if (tail_repeats(tail, current, 0, n)) return n;
  }
  if (current.empty()) return 0;
  // The first word may differ, as in "and go to the market today": the 4 words after it match, and
  // 5 are removed. The test for an empty list above keeps size() − 1 from wrapping.
  for (std::size_t n = std::min(current.size() - 1, tail.size()); n >= MIN_REPEAT_WORDS; --n) {
    if (tail_repeats(tail, current, 1, n)) return n + 1;
  }
  return 0;
}

// Widens the own segment by the window on both sides, borders included: 5000–6000 ms with a window
// of 1500 accepts whatever touches 3500–7500. The lower end stops at 0 and the upper at the
// clock's end, so neither wraps.
bool overlaps_within(const Segment& own, const Segment& other, std::uint32_t window_ms) {
  const std::uint32_t lo = own.start_ms >= window_ms ? own.start_ms - window_ms : 0;
  const std::uint32_t hi = detail::saturating_add_ms(own.end_ms, window_ms);
  return other.end_ms >= lo && other.start_ms <= hi;
}

// One track as the judge sees it: levels[i] belongs to segment i, and a level at or below the
// ceiling counts as quiet. The segments are borrowed and must outlive the Side.
struct Side {
  const std::vector<Segment>* segments;
  std::vector<float> levels;
  float ceiling;
};

std::vector<float> levels_of(const std::vector<Segment>& segments, const WavAudio& audio) {
  std::vector<float> levels;
  levels.reserve(segments.size());
  for (const Segment& s : segments) levels.push_back(span_level_dbfs(audio, s.start_ms, s.end_ms));
  return levels;
}

// Which segments of `own` stay: backchannels go, and a copy of speech on
// the other side goes when its own audio is quiet, unless both copies are
// quiet and this one is the louder (`keep_on_equal` settles equal levels).
std::vector<Segment> judge_side(const Side& own, const Side& other, const DedupConfig& config, bool keep_on_equal,
                                std::uint64_t& dropped) {
  std::vector<Segment> kept;
  for (std::size_t i = 0; i < own.segments->size(); ++i) {
    const Segment& segment = (*own.segments)[i];
    if (config.drop_backchannels && is_backchannel(segment.text)) {
      ++dropped;
      continue;
    }
    std::optional<std::size_t> partner;
    for (std::size_t j = 0; j < other.segments->size(); ++j) {
      const Segment& candidate = (*other.segments)[j];
      if (overlaps_within(segment, candidate, config.window_ms) &&
          text_similarity(segment.text, candidate.text) >= config.similarity_threshold) {
        // The first match in list order is taken, not the most similar one; its level alone
        // decides below.
        partner = j;
        break;
      }
    }
    // Without a partner, or with audio above its own ceiling, a segment stays whatever the other
    // side says.
    bool drop = partner && own.levels[i] <= own.ceiling;
    if (drop) {
      const float partner_level = other.levels[*partner];
      const bool partner_quiet = partner_level <= other.ceiling;
      const bool louder = own.levels[i] > partner_level || (keep_on_equal && own.levels[i] == partner_level);
      // With both ceilings at −40, an own level of −45 is dropped against a partner at −20, but
      // kept against one at −50, since there it is the better of two quiet copies.
      if (partner_quiet && louder) drop = false;
    }
    if (drop) {
      ++dropped;
      continue;
    }
    kept.push_back(segment);
  }
  return kept;
}

// With `system` false this finds the first track of any kind other than System.
std::optional<std::size_t> first_track_index(const ChunkTranscript& chunk, bool system) {
  for (std::size_t i = 0; i < chunk.tracks.size(); ++i) {
    if ((chunk.tracks[i].track == TrackKind::System) == system) return i;
  }
  return std::nullopt;
}

std::size_t segment_count(const ChunkTranscript& chunk) {
  std::size_t count = 0;
  for (const TrackTranscript& track : chunk.tracks) count += track.segments.size();
  return count;
}

struct ChunkDedup {
  ChunkTranscript chunk;
  std::uint64_t dropped = 0;
  std::uint64_t kept = 0;
  std::uint64_t trimmed = 0;
  std::optional<WavIoError> error;
};

// Works on the first track of each side and copies further tracks unchanged. When either side is
// missing or has no segments, the chunk is returned as it came, backchannels included, and no
// audio is read. If either WAV file cannot be read, only the error is set.
ChunkDedup dedup_chunk(const ChunkTranscript& chunk, const std::filesystem::path& session_dir,
                       const DedupConfig& config) {
  ChunkDedup result;
  const auto mic_index = first_track_index(chunk, false);
  const auto system_index = first_track_index(chunk, true);
  if (!mic_index || !system_index || chunk.tracks[*mic_index].segments.empty() ||
      chunk.tracks[*system_index].segments.empty()) {
    result.kept = segment_count(chunk);
    result.chunk = chunk;
    return result;
  }
  const TrackTranscript& mic_track = chunk.tracks[*mic_index];
  const TrackTranscript& system_track = chunk.tracks[*system_index];
  auto mic_audio = read_wav_tolerant(sealfile::path_join(session_dir, mic_track.source_wav_relative.string()));
  if (!mic_audio) {
    result.error = std::move(mic_audio).error();
    return result;
  }
  auto system_audio = read_wav_tolerant(sealfile::path_join(session_dir, system_track.source_wav_relative.string()));
  if (!system_audio) {
    result.error = std::move(system_audio).error();
    return result;
  }

  // The lead-in is cut before snapping, so the speech is searched for within the times of the
  // words that are left. Levels are taken after snapping, so silence around the speech does not
  // pull them down.
  std::vector<Segment> mic = trim_repeated_lead_in(mic_track.segments, config.window_ms, result.dropped);
  std::vector<Segment> system = trim_repeated_lead_in(system_track.segments, config.window_ms, result.dropped);
  mic = snap_segments_to_speech(std::move(mic), *mic_audio, result.trimmed);
  system = snap_segments_to_speech(std::move(system), *system_audio, result.trimmed);

  const Side mic_side{&mic, levels_of(mic, *mic_audio), config.mic_ceiling_dbfs};
  const Side system_side{&system, levels_of(system, *system_audio), config.system_ceiling_dbfs};
  // Both sides are judged against the other's full list, before anything is removed, so the order
  // of the two calls does not matter. On equal quiet levels the microphone copy yields and the
  // system copy stays.
  std::vector<Segment> kept_mic = judge_side(mic_side, system_side, config, false, result.dropped);
  std::vector<Segment> kept_system = judge_side(system_side, mic_side, config, true, result.dropped);
  result.kept = kept_mic.size() + kept_system.size();

  result.chunk = chunk;
  result.chunk.tracks[*mic_index].segments = std::move(kept_mic);
  result.chunk.tracks[*system_index].segments = std::move(kept_system);
  return result;
}

}  // namespace

// Compares each segment with the last one kept, so the segments must be in time order. One that
// starts the window or more after that one's end is passed on without a comparison. A segment that
// is wholly a repeat is dropped and counted; cutting only its first words is not counted.
std::vector<Segment> trim_repeated_lead_in(std::vector<Segment> segments, std::uint32_t window_ms,
                                           std::uint64_t& dropped) {
  std::vector<Segment> out;
  out.reserve(segments.size());
  for (Segment& c : segments) {
    if (out.empty()) {
      out.push_back(std::move(c));
      continue;
    }
    const Segment& p = out.back();
    if (c.start_ms >= detail::saturating_add_ms(p.end_ms, window_ms)) {
      out.push_back(std::move(c));
      continue;
    }
    const std::size_t overlap = repeated_lead_in(p, c);
    if (overlap == 0) {
      out.push_back(std::move(c));
    } else if (overlap >= detail::whitespace_words(c.text).size()) {
      ++dropped;  // p stays the partner of the next segment
    } else {
      drop_leading_words(c, overlap);
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<Segment> snap_segments_to_speech(std::vector<Segment> segments, const WavAudio& audio,
                                             std::uint64_t& trimmed) {
  const auto duration = static_cast<std::uint32_t>(audio.duration_ms());
  for (Segment& segment : segments) {
    // A segment that starts past the end of the audio, or in which no speech is found, keeps its
    // times.
    if (segment.start_ms >= duration) continue;
    const auto bounds = speech_bounds(audio, segment.start_ms, segment.end_ms);
    if (!bounds) continue;
    if (bounds->first != segment.start_ms || bounds->second != segment.end_ms) ++trimmed;
    segment.start_ms = bounds->first;
    segment.end_ms = std::max(bounds->second, bounds->first);
    // The words must follow the new bounds, or their times could lie outside the segment.
    clamp_words(segment.words, segment.start_ms, segment.end_ms);
  }
  return segments;
}

std::expected<DedupOutcome, WavIoError> dedup_tracks(const SessionTranscript& transcript,
                                                     const std::filesystem::path& session_dir,
                                                     const DedupConfig& config) {
  // Chunks are independent: they are deduplicated side by side on the
  // finalize pool and gathered in their order, so the outcome (and the
  // first failing chunk's error) is that of one chunk after the other.
  std::vector<ChunkDedup> results(transcript.chunks.size());
  // Each task writes only its own slot of the presized vector, so no lock is needed.
  build_finalize_pool().for_each_index(transcript.chunks.size(), [&](std::size_t i) {
    results[i] = dedup_chunk(transcript.chunks[i], session_dir, config);
  });

  DedupOutcome outcome;
  outcome.config = config;
  SessionTranscript& out_doc = outcome.transcript;
  // The outcome starts as an empty document, so each header field has to be copied here by hand; a
  // field added to SessionTranscript needs its own line.
  out_doc.schema_version = transcript.schema_version;
  out_doc.session_id = transcript.session_id;
  out_doc.provider = transcript.provider;
  out_doc.model = transcript.model;
  out_doc.transcribed_at_unix_seconds = transcript.transcribed_at_unix_seconds;
  out_doc.provisional = transcript.provisional;
  out_doc.edited_at_unix_seconds = transcript.edited_at_unix_seconds;
  for (ChunkDedup& result : results) {
    // One failed chunk fails the whole call, and the results of the others are discarded.
    if (result.error) return std::unexpected(std::move(*result.error));
    outcome.segments_dropped += result.dropped;
    outcome.segments_kept += result.kept;
    outcome.segments_trimmed += result.trimmed;
    out_doc.chunks.push_back(std::move(result.chunk));
  }
  return outcome;
}

}  // namespace tavik::transcript
