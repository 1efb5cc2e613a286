#include "manifest_view.h"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tavik::library {

const json::Record<ChunkView>& json_record(json::Tag<ChunkView>) {
  static const json::Record<ChunkView> record =
      json::Record<ChunkView>("ChunkManifest",
                              {
                                  json::field<&ChunkView::index>("index"),
                                  json::field<&ChunkView::duration_seconds>("duration_seconds"),
                              })
          .object_only();
  return record;
}

const json::Record<ManifestView>& json_record(json::Tag<ManifestView>) {
  using M = ManifestView;
  static const json::Record<M> record =
      json::Record<M>("SessionManifest",
                      {
                          json::field<&M::session_id>("session_id"),
                          json::field<&M::created_at_unix_seconds>("created_at_unix_seconds"),
                          json::field<&M::finalized_at_unix_seconds>("finalized_at_unix_seconds"),
                          json::field<&M::title>("title"),
                          json::field<&M::tag_ids>("tag_ids").defaulted(),
                          json::field<&M::chunks>("chunks").defaulted(),
                          json::field<&M::calendar>("calendar"),
                          json::field<&M::interrupted>("interrupted").defaulted(),
                          json::field<&M::recording_kind>("recording_kind"),
                      })
          .object_only();
  return record;
}

json::Result<ManifestView> parse_manifest_view(std::string_view bytes) { return json::read<ManifestView>(bytes); }

std::uint64_t chunk_duration_sum(const std::vector<ChunkView>& chunks) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::unordered_set<std::uint32_t> seen;
  std::uint64_t sum = 0;
  for (const ChunkView& chunk : chunks) {
    if (chunk.index && !seen.insert(*chunk.index).second) continue;
    if (!chunk.duration_seconds) continue;
    const double seconds = std::ceil(*chunk.duration_seconds);
    std::uint64_t whole = 0;
    if (std::isnan(seconds) || seconds <= 0) {
      whole = 0;
    } else if (seconds >= 18446744073709551616.0) {
      whole = MAX;
    } else {
      whole = static_cast<std::uint64_t>(seconds);
    }
    sum = whole > MAX - sum ? MAX : sum + whole;
  }
  return sum;
}

}  // namespace tavik::library
