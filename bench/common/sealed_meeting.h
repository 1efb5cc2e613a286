#pragma once
// A meeting as a stopped recording leaves it, for the benchmarks that
// finish one: five-minute chunks, each a sealed microphone and a sealed
// system track, and a sealed manifest that asks for echo cancellation
// ("always"), in a session folder below a sealed profile's sessions
// folder (the caller's sealfile::testing::SealedProfile).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tavik/recording/manifest_record.h"

namespace tavik::bench {

inline constexpr std::uint32_t MEETING_CHUNK_SECONDS = 300;
inline constexpr std::uint32_t MEETING_RATE = 16000;

// The tracks of `chunks` chunks: per chunk the microphone, then the system
// side, which says the same minute half a minute later, so that the two
// sides overlap and take turns.
std::vector<std::vector<std::int16_t>> meeting_tracks(const std::vector<float>& minute, std::uint32_t chunks);

// Writes the chunks (as the recorder writes them: sealed WAV streams named
// by their place in the session) and the manifest into `folder`, whose
// name is the session id; returns the manifest.
recording::SessionManifest write_sealed_meeting(const std::filesystem::path& folder,
                                                const std::vector<std::vector<std::int16_t>>& tracks);

}  // namespace tavik::bench
