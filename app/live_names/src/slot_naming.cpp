// Slot naming: the one-to-one matching of slot centroids to enrolled voices.

#include "tavik/live_names/slot_naming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace tavik::live_names {

namespace {

// Scores each slot centroid against each voice and hands out the strongest pairs first, so that
// one matching gives a slot at most one voice and a voice at most one slot. The fresh matching is
// then laid over the earlier names: a named slot keeps its voice unless a slot without an earlier
// name claims that voice with a higher similarity. Voices are identified by their index in the
// list, so earlier names fit only a list that has kept its order.
struct Candidate {
  std::uint64_t voice = 0;
  std::uint8_t slot = 0;
  float similarity = 0.0f;
};

// Descending by the total order of floats (a not-a-number never gets here
// as a candidate, but an ordering that is total keeps the sort sound).
bool stronger(const Candidate& a, const Candidate& b) {
  const auto order = std::strong_order(a.similarity, b.similarity);
  if (order != 0) return order > 0;
  if (a.slot != b.slot) return a.slot < b.slot;
  return a.voice < b.voice;
}

}  // namespace

SharedVoices make_shared_voices(std::vector<LiveVoice> voices) {
  auto list = std::make_shared<VoiceList>();
  list->voices = std::move(voices);
  return list;
}

float centroid_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  // The result is a plain dot product, a cosine only for vectors of unit length. Empty or unequal
  // vectors give a not-a-number, which fails the >= test for candidates.
  if (a.size() != b.size() || a.empty()) return std::numeric_limits<float>::quiet_NaN();
  float sum = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

SlotNames match_slots_to_voices(const SlotCentroids& centroids, const std::vector<LiveVoice>& voices) {
  std::vector<Candidate> candidates;
  for (const auto& [slot, centroid] : centroids) {
    for (std::size_t k = 0; k < voices.size(); ++k) {
      const float similarity = centroid_similarity(centroid, voices[k].centroid);
      if (similarity >= CANDIDATE_SIMILARITY) candidates.push_back({k, slot, similarity});
    }
  }
  std::ranges::stable_sort(candidates, stronger);
  SlotNames fresh;
  std::set<std::uint64_t> taken;
  for (const auto& candidate : candidates) {
    // If slots 0 and 1 reach 0.9 and 0.8 for one voice, slot 0 takes it and slot 1 falls back to
    // its next candidate whose voice is still free.
    if (fresh.contains(candidate.slot) || taken.contains(candidate.voice)) continue;
    fresh[candidate.slot] = SlotMatch{candidate.voice, candidate.similarity};
    taken.insert(candidate.voice);
  }
  // A weak winner still took its voice from the others in this pass.
  std::erase_if(fresh, [](const auto& entry) { return !(entry.second.similarity >= NAMING_SIMILARITY); });
  return fresh;
}

SlotNames name_slots(const SlotCentroids& centroids, const std::vector<LiveVoice>& voices, const SlotNames& previous) {
  const SlotNames fresh = match_slots_to_voices(centroids, voices);
  SlotNames result;
  for (const auto& [slot, match] : previous) {
    if (match.voice >= voices.size()) continue;
    const auto own = centroids.find(slot);
    // A named slot without a centroid gets a not-a-number here. No similarity compares greater
    // than that, so the slot cannot be displaced.
    const float current = own == centroids.end() ? std::numeric_limits<float>::quiet_NaN()
                                                  : centroid_similarity(own->second, voices[match.voice].centroid);
    const bool displaced = std::ranges::any_of(fresh, [&](const auto& entry) {
      return entry.first != slot && !previous.contains(entry.first) && entry.second.voice == match.voice &&
             entry.second.similarity > current;
    });
    if (displaced) continue;
    result[slot] = SlotMatch{match.voice, current};
  }
  std::set<std::uint64_t> used;
  for (const auto& [slot, match] : result) used.insert(match.voice);
  std::vector<Candidate> ordered;
  for (const auto& [slot, match] : fresh) ordered.push_back({match.voice, slot, match.similarity});
  std::ranges::stable_sort(ordered, stronger);
  for (const auto& candidate : ordered) {
    // A slot displaced above is still in previous, so it stays unnamed for this call even if
    // another voice would suit it.
    if (result.contains(candidate.slot) || previous.contains(candidate.slot) || used.contains(candidate.voice)) {
      continue;
    }
    result[candidate.slot] = SlotMatch{candidate.voice, candidate.similarity};
    used.insert(candidate.voice);
  }
  return result;
}

}  // namespace tavik::live_names
