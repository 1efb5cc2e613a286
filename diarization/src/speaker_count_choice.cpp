/*
 * Decides how many speakers a track should be grouped into, and records which hint decided it.
 * enrolled_voice_coverage condenses matched entries into a number of present voices and their
 * share of the total time; choose_speaker_count weighs that result against typed, expected and
 * attendee counts, and falls back to an estimate from the turns.
 */
#include "tavik/diarization/speaker_count_choice.h"

#include <algorithm>
#include <map>

namespace tavik::diarization {

namespace {

// A voice has to reach both minimums to count as present, so a few stray matches or one long one
// do not add a speaker.
constexpr std::uint64_t PRESENT_MIN_TURNS = 3;
constexpr std::uint64_t PRESENT_MIN_MS = 10000;
constexpr float COVERAGE_ENOUGH = 0.8f;

}  // namespace

std::string_view count_source_name(CountSource source) {
  switch (source) {
    case CountSource::Typed: return "Typed";
    case CountSource::Voiceprints: return "Voiceprints";
    case CountSource::Expected: return "Expected";
    case CountSource::Attendees: return "Attendees";
    case CountSource::Auto: return "Auto";
  }
  return "Auto";
}

VoiceCoverage enrolled_voice_coverage(const std::vector<CoverageEntry>& entries) {
  std::uint64_t total = 0;
  struct Tally {
    std::uint64_t turns = 0;
    std::uint64_t ms = 0;
  };
  std::map<std::size_t, Tally> per_voice;
  for (const CoverageEntry& entry : entries) {
    // Entries without a voice still add to the total and so lower the share. If one voice has 4
    // turns and 30000 ms, another 2 turns and 20000 ms, and 10000 ms are unmatched, the result is
    // 1 voice with share 0.5.
    total += entry.length_ms;
    if (!entry.voice) continue;
    Tally& tally = per_voice[*entry.voice];
    ++tally.turns;
    tally.ms += entry.length_ms;
  }
  VoiceCoverage coverage;
  std::uint64_t covered = 0;
  for (const auto& [voice, tally] : per_voice) {
    if (tally.turns < PRESENT_MIN_TURNS || tally.ms < PRESENT_MIN_MS) continue;
    ++coverage.voices;
    covered += tally.ms;
  }
  if (total != 0 && coverage.voices != 0) coverage.share = static_cast<float>(covered) / static_cast<float>(total);
  return coverage;
}

// The order of the tests is the priority. A typed count is returned unchanged, even when more
// voices were found.
CountChoice choose_speaker_count(const CountHints& hints, const std::vector<TrackTurn>& turns) {
  const std::uint32_t voices = hints.coverage.voices;
  if (hints.typed) return {*hints.typed, CountSource::Typed};
  if (voices != 0 && hints.coverage.share >= COVERAGE_ENOUGH) return {voices, CountSource::Voiceprints};
  // Expected and attendee counts are raised to the voices already found: 2 expected with 3 present
  // gives 3.
  if (hints.expected) return {std::max(*hints.expected, voices), CountSource::Expected};
  if (hints.attendees) return {std::max(*hints.attendees, voices), CountSource::Attendees};
  const std::uint32_t estimate = estimate_track_speakers(turns);
  // At least one speaker comes back even when both the estimate and the voices are zero.
  return {std::max({estimate, voices, std::uint32_t{1}}), CountSource::Auto};
}

}  // namespace tavik::diarization
