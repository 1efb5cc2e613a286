#pragma once
// The names the user gave to voices that a new grouping hears again. A
// diarization replaces the clusters of the sides it groups, and with them
// the labels those clusters had; a cluster of the new grouping that is an
// earlier cluster heard again (the two share most of their speech, see
// speaker_carry.h) takes that cluster's label instead of starting unnamed.
// Labels that voiceprint matching gave (they carry a match confidence) are
// not carried: matching gives them again from the voices themselves.
//
// Pure; the caller's thread.

#include <cstdint>
#include <set>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/transcript/speaker_carry.h"

namespace tavik::diarization {

// The labels of `manifest.speaker_map` that go with a new cluster: copies
// renumbered to the new cluster's id. Matches whose earlier cluster is one
// the run keeps, or whose later cluster is not one of `new_ids`, are left
// out.
std::vector<recording::SpeakerLabel> labels_heard_again(const recording::SessionManifest& manifest,
                                                        const std::vector<transcript::SpeakerMatch>& matches,
                                                        const std::set<std::uint32_t>& kept,
                                                        const std::vector<std::uint32_t>& new_ids);

}  // namespace tavik::diarization
