#pragma once
// The audio of the chunk a cut falls in: each of its WAV files read whole,
// plain or sealed, and divided at the cut. Every file is cut at the cut
// rate (cut_rate), and its parts are written at that rate.
//
// A file whose data ends early (its header promised more, a crash cut it
// short) gives the samples it holds. A read failure, a sealed segment that
// does not open among them, refuses the cut: cutting would silently drop
// the audio behind the damage.
//
// Thread contract: any thread; blocking file reads, nothing is written.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "cut_plan.h"

namespace tavik::editing {

// One file of the chunk that holds audio after the cut.
struct TrackCut {
  std::filesystem::path relative;  // as the chunk names it
  std::uint64_t cut_index = 0;     // samples before the cut
  std::vector<std::int16_t> samples;

  std::span<const std::int16_t> head() const { return std::span(samples).first(cut_index); }
  std::span<const std::int16_t> tail() const { return std::span(samples).subspan(cut_index); }
};

// The chunk's files that reach past `offset_ms` at `rate`, in the order
// mic, system, echo-cancelled mic, denoised mic. Files that are missing or
// end before the cut are left out. Errors: Io "read {}: {}"; Config for
// audio that is not 16-bit mono.
EditResult<std::vector<TrackCut>> cut_chunk_audio(const std::filesystem::path& folder,
                                                  const recording::ChunkManifest& chunk, std::uint64_t offset_ms,
                                                  std::uint32_t rate);

// Samples of `offset_ms` at `rate`, rounded down.
std::uint64_t samples_before(std::uint64_t offset_ms, std::uint32_t rate);

}  // namespace tavik::editing
