#pragma once
// Whether a model file does what the voiceprint engine needs of it, found
// before the file is put in the model folder rather than at the first
// diarization: each model is loaded the way the engine loads it and run
// once on a test signal through the engine's own code.
//
//   if (auto checked = check_speaker_model_io(staged / "model.onnx"); !checked) refuse(checked.error());
//
// Thread contract: any thread; loads and runs a model, so it blocks for as
// long as one model run takes.

#include <filesystem>

#include "tavik/voiceprints/voiceprint_error.h"

namespace tavik::voiceprints {

// The speaker-embedding model: one second of a tone through the 80-band
// filter-bank features gives a speaker embedding of 256 finite values.
// Errors are the engine's own (Runtime when ONNX Runtime refuses the file
// or the input, Decode when the output is not 256 values); a non-finite
// embedding is Decode "the speaker embedding holds values that are not
// finite".
VoiceprintResult<void> check_speaker_model_io(const std::filesystem::path& model_file);

// The segmentation model: one window of [1, 1, 160000] samples gives class
// scores [1, frames, 7] with at least one frame, whose activities are all
// finite. Errors as above; Decode "segmentation output shape [...]" for
// scores of another shape, "the segmentation model gave no frame" and "the
// segmentation scores hold values that are not finite".
VoiceprintResult<void> check_segmentation_model_io(const std::filesystem::path& model_file);

}  // namespace tavik::voiceprints
