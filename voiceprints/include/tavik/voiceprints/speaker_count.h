#pragma once
// How many different people speak in a set of speaker embeddings: ever
// larger cluster counts are tried from 3 on, and a count passes while no
// two centroids come close (dot product below 0.55) and every cluster has
// more than 2 members; the last count that passed is the answer, 2 when 3
// already fails. Fewer than 8 embeddings give 1; more than 400 are sampled
// down to 400 evenly.
//
// Logs one Info line under "voiceprints" when there are at least 8
// embeddings: "speaker count estimate over {n} embedding(s): {count}
// ({k3: closest 0.41, smallest 5; k4: ...})".
//
// Thread contract: a pure function of its input (the clustering is
// seeded); any thread.

#include <cstddef>
#include <span>

#include "tavik/voiceprints/clustering.h"

namespace tavik::voiceprints {

// 1, or a count from 2 to 16.
std::size_t estimate_speaker_count(std::span<const Embedding> embeddings);

}  // namespace tavik::voiceprints
