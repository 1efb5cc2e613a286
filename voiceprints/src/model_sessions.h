#pragma once
// Inside the voiceprint models: their ONNX Runtime sessions and the
// loaders that take a path and a thread count, which the public loaders
// call with the model folder's files and this machine's counts (tests call
// them directly to choose the counts).

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "tavik/providers_local/ort/model_session.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::voiceprints {

inline constexpr std::size_t SEGMENTATION_WINDOW = 160000;

struct EmbeddingModel::Impl {
  providers_local::ort::ModelSession session;
};

struct SegmentationModel::Impl {
  providers_local::ort::ModelSession session;
  // The [1, 1, 160000] input: `input` holds the samples, `input_value` is
  // the tensor over it (no copy), so a window allocates no input memory.
  std::vector<float> input;
  Ort::Value input_value{nullptr};
};

// intra_threads: none leaves ONNX Runtime's threading untouched; a count
// makes the intra-op workers "voiceprint-ort" threads.
VoiceprintResult<EmbeddingModel> load_embedding_model_from(const std::filesystem::path& path,
                                                           std::optional<std::size_t> intra_threads);
VoiceprintResult<SegmentationModel> load_segmentation_model_from(const std::filesystem::path& path,
                                                                 std::size_t intra_threads);

}  // namespace tavik::voiceprints
