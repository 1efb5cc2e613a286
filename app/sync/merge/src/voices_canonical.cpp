/*
 * Puts a voices file in a fixed order: samples within each voice, voices and tombstones by id,
 * removal markers by removal key. The sorts of the three lists are stable, so entries with equal
 * keys keep their given order.
 */
#include "tavik/sync/merge/voices_canonical.h"

#include <algorithm>

#include "tavik/sync/voice_merge_rules.h"
#include "tavik/vault/voiceprint_store.h"

namespace tavik::sync {

void normalize_voices_file(VoicesFile& file) {
  for (Voice& voice : file.voices) vault::order_voice_samples(voice.samples);
  std::stable_sort(file.voices.begin(), file.voices.end(), [](const Voice& a, const Voice& b) { return a.id < b.id; });
  std::stable_sort(file.removed.begin(), file.removed.end(),
                   [](const vault::Removed& a, const vault::Removed& b) { return removal_key(a) < removal_key(b); });
  std::stable_sort(file.deleted.begin(), file.deleted.end(),
                   [](const vault::Tombstone& a, const vault::Tombstone& b) { return a.id < b.id; });
}

}  // namespace tavik::sync
