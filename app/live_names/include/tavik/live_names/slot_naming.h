#pragma once
// Which live speaker slots of a track carry the name of one of the user's
// enrolled voices. A slot is named after a voice when its centroid is at
// least 0.7 similar to the voice's and it wins the one-to-one matching;
// once named it keeps the name, even as its similarity drops, until an
// unnamed slot claims the same voice more strongly. A named slot never
// switches voices directly: it loses its name first. Fixed thresholds; no
// setting changes them.
//
//   names = name_slots(centroids, voices, names);   // voice list locked by the caller
//
// Thread contract: pure functions; the caller holds the voice list's lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tavik/live_names/live_voices.h"

namespace tavik::live_names {

inline constexpr float CANDIDATE_SIMILARITY = 0.5f;
inline constexpr float NAMING_SIMILARITY = 0.7f;

// The voice list a recording's workers and the registry share. Its order
// never changes while shared; it is only ever emptied (the vault locked).
struct VoiceList {
  std::mutex mutex{};
  std::vector<LiveVoice> voices{};
};
using SharedVoices = std::shared_ptr<VoiceList>;
SharedVoices make_shared_voices(std::vector<LiveVoice> voices);

struct SlotMatch {
  std::uint64_t voice = 0;  // index into the voice list
  float similarity = 0.0f;  // not a number when it cannot be computed
};

using SlotCentroids = std::map<std::uint8_t, std::vector<float>>;
using SlotNames = std::map<std::uint8_t, SlotMatch>;

// The dot product, summed in float in index order; not a number for
// vectors of different or zero length.
float centroid_similarity(const std::vector<float>& a, const std::vector<float>& b);

// The fresh one-to-one matching of this pass: pairs at 0.5 or more are
// candidates, taken greedily by similarity (ties: lower slot, then lower
// voice), then only assignments at 0.7 or more are kept.
SlotNames match_slots_to_voices(const SlotCentroids& centroids, const std::vector<LiveVoice>& voices);

// The names after this pass, from the previous ones.
SlotNames name_slots(const SlotCentroids& centroids, const std::vector<LiveVoice>& voices, const SlotNames& previous);

}  // namespace tavik::live_names
