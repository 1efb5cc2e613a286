#pragma once
// How many speakers to ask regrouping for, and why: the enrolled voices
// that clearly speak on the track, then the hints in a fixed order of
// trust (typed by the user, the enrolled voices, the session's expected
// count, the attendees, the automatic estimate).
//
// Thread contract: pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/diarization/track_analysis.h"
#include "tavik/recording/manifest_values.h"

namespace tavik::diarization {

// Where the count came from; stored in the manifest's diarize_count as
// "typed", "voiceprints", "expected", "attendees", "auto".
using CountSource = recording::DiarizeSource;

// "Typed", "Voiceprints", "Expected", "Attendees", "Auto", as log lines
// print it.
std::string_view count_source_name(CountSource source);

// One embedded turn of the track: its length and the enrolled voice it
// matched (an index into the caller's voice list), if any.
struct CoverageEntry {
  std::uint32_t length_ms = 0;
  std::optional<std::size_t> voice;
};

struct VoiceCoverage {
  std::uint32_t voices = 0;  // enrolled voices present: 3 turns or more, 10 s or more in all
  float share = 0.0f;        // the part of the embedded speech they cover, 0 to 1
  bool operator==(const VoiceCoverage&) const = default;
};

VoiceCoverage enrolled_voice_coverage(const std::vector<CoverageEntry>& entries);

struct CountHints {
  std::optional<std::uint32_t> typed;      // forced for this run (the user, or the environment)
  VoiceCoverage coverage;
  std::optional<std::uint32_t> expected;   // the session's expected count
  std::optional<std::uint32_t> attendees;  // the meeting's attendees on this side
};

struct CountChoice {
  std::uint32_t count = 0;
  CountSource source = CountSource::Auto;
  bool operator==(const CountChoice&) const = default;
};

// The first rule that applies: typed (even 0); the present voices when they
// cover 80 % of the speech; expected, attendees or the turn-based estimate,
// each raised to the number of present voices (the estimate to 1 at least).
CountChoice choose_speaker_count(const CountHints& hints, const std::vector<TrackTurn>& turns);

}  // namespace tavik::diarization
