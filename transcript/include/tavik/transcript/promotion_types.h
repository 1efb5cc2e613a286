#pragma once
// The values promotion of the live transcript and the echo judge share:
// the lines offered for promotion, the recorded chunks they fall in, and
// the judge's verdict on a microphone/system pair.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

// The capture side a live line was heard on (the live transcript file's
// track).
enum class PromoteTrack : std::uint8_t { Mic, System };

// One final line of the live transcript; times on the session timeline.
struct PromoteLine {
  std::string text;
  std::vector<Word> words;  // on the session timeline; may be empty
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  PromoteTrack track = PromoteTrack::Mic;
  bool operator==(const PromoteLine&) const = default;
};

// One recorded chunk as the finalize pipeline builds it from the session
// manifest; a list of them is sorted by offset_ms.
struct EchoChunk {
  std::uint32_t chunk_index = 0;
  std::uint32_t offset_ms = 0;  // the chunk's start on the session timeline
  // Relative to the session folder: the echo-cancelled microphone file
  // when the chunk has one (mic_track MicAec), else the raw one (Mic).
  std::filesystem::path mic_wav;
  TrackKind mic_track = TrackKind::Mic;
  std::filesystem::path system_wav;  // relative to the session folder
  // Host clock of each track's first sample, in ns, and the sample counts
  // the manifest recorded; they place the two files against each other.
  std::optional<std::uint64_t> mic_host_ns;
  std::optional<std::uint64_t> system_host_ns;
  std::optional<std::uint64_t> mic_samples;
  std::optional<std::uint64_t> system_samples;
};

// Whether the microphone line of a pair is the origin: Yes, the system
// track repeats it (the far side heard the user and it came back); No,
// the microphone repeats the system track (loudspeaker bleed).
enum class EchoVerdict : std::uint8_t { Yes, No, Undecided };

// The judge a caller plugs into promotion: (microphone line, system line).
using EchoJudgeFn = std::function<EchoVerdict(const PromoteLine& mic, const PromoteLine& system)>;

}  // namespace tavik::transcript
