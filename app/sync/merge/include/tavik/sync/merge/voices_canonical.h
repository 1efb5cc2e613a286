#pragma once
// The canonical form of a voice set: the same voices, samples and entries
// always come out in the same order, so the same content gives the same
// bytes and digest. Each voice's samples take the vault's own order and cap
// (vault::order_voice_samples: newest first, at most MAX_KEYED_SAMPLES that
// say where they came from).
//
// Pure; any thread.

#include "tavik/sync/voices_file.h"

namespace tavik::sync {

// Orders every voice's samples, then sorts the voices by id, the removal
// markers by (voice, sample key) and the tombstones by id, each stably.
// Nothing is deduplicated.
void normalize_voices_file(VoicesFile& file);

}  // namespace tavik::sync
