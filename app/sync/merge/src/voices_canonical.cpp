#include "tavik/sync/merge/voices_canonical.h"

#include <algorithm>

#include "tavik/sync/voice_merge_rules.h"

namespace tavik::sync {

SampleKey sample_key(const vault::Sample& sample) {
  return SampleKey{sample.session, sample.diarization_id, sample.speaker, sample.legacy};
}

bool has_provenance(const vault::Sample& sample) {
  return sample.session || sample.diarization_id || sample.speaker || sample.legacy;
}

void normalize_voice_samples(std::vector<vault::Sample>& samples) {
  std::stable_sort(samples.begin(), samples.end(), [](const vault::Sample& a, const vault::Sample& b) {
    if (a.at != b.at) return a.at > b.at;
    return sample_key(a) < sample_key(b);
  });
  std::size_t with_provenance = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (has_provenance(samples[i]) && ++with_provenance > SAMPLE_CAP) continue;
    if (kept != i) samples[kept] = std::move(samples[i]);
    ++kept;
  }
  samples.resize(kept);
}

void normalize_voices_file(VoicesFile& file) {
  for (Voice& voice : file.voices) normalize_voice_samples(voice.samples);
  std::stable_sort(file.voices.begin(), file.voices.end(), [](const Voice& a, const Voice& b) { return a.id < b.id; });
  std::stable_sort(file.removed.begin(), file.removed.end(),
                   [](const vault::Removed& a, const vault::Removed& b) { return removal_key(a) < removal_key(b); });
  std::stable_sort(file.deleted.begin(), file.deleted.end(),
                   [](const vault::Tombstone& a, const vault::Tombstone& b) { return a.id < b.id; });
}

}  // namespace tavik::sync
