#pragma once
// One window through the segmentation model, and the powerset decoding of
// its class scores.

#include <span>
#include <vector>

#include "tavik/voiceprints/speaker_turns.h"
#include "tavik/voiceprints/voiceprint_error.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::voiceprints {

// Copies up to 160,000 samples into the model's input (zeros after them),
// runs the model and refills `frames` with the decoded activities.
VoiceprintResult<void> run_segmentation(SegmentationModel& model, std::span<const float> samples,
                                        std::vector<ActivityFrame>& frames);

// Every whole group of 7 class scores (no speaker, speaker 0, 1, 2, speakers
// 0+1, 0+2, 1+2) through a softmax into the activities of local speakers
// 0, 1 and 2; a remainder of fewer than 7 scores is ignored.
void decode_powerset_frames(std::span<const float> scores, std::vector<ActivityFrame>& frames);

}  // namespace tavik::voiceprints
