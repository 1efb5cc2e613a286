#pragma once
// Keeping only the entries of the speaker clusters a diarization pass
// mapped (or kept): every entry whose cluster number is not a key of the
// map goes, the others keep their order; an empty map empties the list.
// The manifest's per-cluster lists and the speaker list are filtered by it.
//
// Pure; any thread.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavik::recording {

// `cluster_of(entry)` gives the entry's 32-bit cluster number; `map` is any
// map or set keyed by cluster number (its contains() decides).
template <class Entry, class Map, class ClusterOf>
void retain_mapped_clusters(std::vector<Entry>& entries, const Map& map, ClusterOf cluster_of) {
  std::erase_if(entries,
                [&](const Entry& entry) { return !map.contains(static_cast<std::uint32_t>(cluster_of(entry))); });
}

}  // namespace tavik::recording
