/*
 * Works out where each chunk starts and how long it lasts, in milliseconds from the start of the
 * session. Chunk positions are sorted by index, a length is found for each, and the lengths are
 * laid end to end under a common cap. There are two timelines: one follows the session audio, the
 * other follows the microphone samples and falls back on the first where a chunk has no such
 * count. Sums and products stop at the largest value instead of wrapping.
 */
#include "tavik/recording/manifest_timeline.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tavik::recording {
namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul_1000(std::uint64_t value) { return value > U64_MAX / 1000 ? U64_MAX : value * 1000; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

// Multiplies before dividing to keep the fraction of a second: 72000 samples at 48000 give 1500
// ms, where dividing first would give 1000. A rate of 0 counts as 1, which avoids a division by
// zero.
std::uint64_t samples_to_ms(std::uint64_t samples, std::uint32_t rate) {
  return saturating_mul_1000(samples) / (rate == 0 ? 1 : rate);
}

// Chunk positions in ascending index order, equal indexes in list order.
std::vector<std::size_t> index_order(const std::vector<ChunkManifest>& chunks) {
  // Sorts positions and not the chunks, so the manifest stays untouched and no chunk is copied.
  std::vector<std::size_t> order(chunks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return chunks[a].index < chunks[b].index; });
  return order;
}

// Lays the given unclipped lengths end to end under the cap.
std::vector<ChunkPlacement> place(const std::vector<ChunkManifest>& chunks, const std::vector<std::size_t>& order,
                                  const std::vector<std::uint64_t>& lengths) {
  std::vector<ChunkPlacement> out;
  out.reserve(order.size());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Lengths 1000 and 500 give starts 0 and 1000. Once the sum passes the cap, later chunks all
    // start at the cap with length 0. The cast to 32 bits relies on the cap fitting there.
    const std::uint64_t start = std::min(sum, TIMELINE_CAP_MS);
    out.push_back(
        {chunks[order[i]].index, static_cast<std::uint32_t>(start), std::min(lengths[i], TIMELINE_CAP_MS - start)});
    sum = saturating_add(sum, lengths[i]);
  }
  return out;
}

std::vector<std::uint64_t> audio_lengths(const SessionManifest& manifest, const std::vector<std::size_t>& order) {
  const std::vector<ChunkManifest>& chunks = manifest.chunks;
  std::vector<std::uint64_t> lengths;
  lengths.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const ChunkManifest& chunk = chunks[order[i]];
    std::uint64_t length = 0;
    // The sources are tried from the most exact to the roughest. A stored count of 0 is an answer
    // and ends the search; only a missing one moves on.
    if (chunk.audio_samples) {
      length = samples_to_ms(*chunk.audio_samples, manifest.sample_rate);
    } else if (chunk.mic_samples || chunk.system_samples) {
      // The longer side decides: 48000 microphone and 96000 system samples at 48000 give 2000 ms.
      length = samples_to_ms(std::max(chunk.mic_samples.value_or(0), chunk.system_samples.value_or(0)),
                             manifest.sample_rate);
    } else if (chunk.duration_seconds) {
      // From here on the start times serve as a last resort: starts at 100 and 160 give 60000 ms.
      // The last chunk has no successor and gets 0, as does one whose successor does not start
      // later.
      length = saturating_mul_1000(*chunk.duration_seconds);
    } else if (i + 1 < order.size()) {
      const std::int64_t next = chunks[order[i + 1]].started_at_unix_seconds;
      const std::int64_t here = chunk.started_at_unix_seconds;
      // A gap beyond the signed range is as good as endless; the cap trims it.
      if (next > here) {
        // Subtracting as unsigned gives the true distance even where the signed difference would
        // overflow; -5 and 10 still give 15.
        const auto gap = static_cast<std::uint64_t>(next) - static_cast<std::uint64_t>(here);
        length = saturating_mul_1000(gap);
      }
    }
    lengths.push_back(length);
  }
  return lengths;
}

// When an index repeats, the start of its last placement stays in the map.
std::map<std::uint32_t, std::uint32_t> offset_map(const std::vector<ChunkPlacement>& placements) {
  std::map<std::uint32_t, std::uint32_t> out;
  for (const ChunkPlacement& placement : placements) out.insert_or_assign(placement.index, placement.start_ms);
  return out;
}

}  // namespace

std::vector<ChunkPlacement> sorted_chunk_refs(const SessionManifest& manifest) {
  const std::vector<std::size_t> order = index_order(manifest.chunks);
  return place(manifest.chunks, order, audio_lengths(manifest, order));
}

// Lengths must follow the same order that place receives, so the index order is made here too. The
// borrowed audio length is already clipped by the cap.
std::vector<ChunkPlacement> chunk_audio_offsets(const SessionManifest& manifest) {
  const std::vector<std::size_t> order = index_order(manifest.chunks);
  const std::vector<ChunkPlacement> audio = sorted_chunk_refs(manifest);
  std::vector<std::uint64_t> lengths;
  lengths.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const ChunkManifest& chunk = manifest.chunks[order[i]];
    if (chunk.mic_samples) {
      lengths.push_back(samples_to_ms(*chunk.mic_samples, manifest.sample_rate));
      continue;
    }
    // The first audio placement with this index; placements are sorted.
    const auto found = std::lower_bound(audio.begin(), audio.end(), chunk.index,
                                        [](const ChunkPlacement& p, std::uint32_t index) { return p.index < index; });
    lengths.push_back(found != audio.end() && found->index == chunk.index ? found->length_ms : 0);
  }
  return place(manifest.chunks, order, lengths);
}

std::map<std::uint32_t, std::uint32_t> audio_timeline_offsets(const SessionManifest& manifest) {
  return offset_map(sorted_chunk_refs(manifest));
}

std::map<std::uint32_t, std::uint32_t> mic_timeline_offsets(const SessionManifest& manifest) {
  return offset_map(chunk_audio_offsets(manifest));
}

std::uint64_t manifest_duration_ms(const SessionManifest& manifest) {
  std::uint64_t total = 0;
  // A plain sum is enough, since the clipped lengths together never exceed the cap.
  for (const ChunkPlacement& placement : sorted_chunk_refs(manifest)) total += placement.length_ms;
  return total;
}

std::map<std::uint32_t, std::string> speaker_names_by_cluster(const SessionManifest& manifest) {
  std::map<std::uint32_t, std::string> names;
  // If a cluster is labelled twice, the later label gives the name.
  for (const SpeakerLabel& label : manifest.speaker_map) names.insert_or_assign(label.cluster_id, label.display_name);
  return names;
}

}  // namespace tavik::recording
