#pragma once
// The canonical form of a voice set: the same voices, samples and entries
// always come out in the same order (so the same content gives the same
// bytes and digest), and a voice keeps at most SAMPLE_CAP samples that say
// where they came from, the newest.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/sync/voices_file.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::sync {

// Samples with provenance kept per voice; samples without any are not
// counted and all stay.
inline constexpr std::size_t SAMPLE_CAP = 16;

// Where a sample came from. Absent parts order before present ones, text by
// its UTF-8 bytes, numbers as unsigned.
struct SampleKey {
  std::optional<std::string> session;
  std::optional<std::string> diarization_id;
  std::optional<std::uint32_t> speaker;
  std::optional<std::uint32_t> legacy;
  auto operator<=>(const SampleKey&) const = default;
  bool operator==(const SampleKey&) const = default;
};

SampleKey sample_key(const vault::Sample& sample);

// Whether any of the four provenance parts is present.
bool has_provenance(const vault::Sample& sample);

// Newest first (equal times by ascending key), then every sample with
// provenance past the first SAMPLE_CAP of them is dropped; the rest keep
// their order.
void normalize_voice_samples(std::vector<vault::Sample>& samples);

// Normalises every voice's samples, then sorts the voices by id, the
// removal markers by (voice, sample key) and the tombstones by id, each
// stably. Nothing is deduplicated.
void normalize_voices_file(VoicesFile& file);

}  // namespace tavik::sync
