/*
 * Generates the tiny voiceprint models on first use and hands out paths below their folder, which
 * the two loaders turn into loaded models or into an exception naming the variant. The path
 * helpers all go through voiceprint_models(), so asking for a path also triggers the generation.
 * threads_named() stands apart from this and reads Linux's /proc.
 */
#include "test_models.h"


#include <fstream>
#include <stdexcept>

#include "model_sessions.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::voiceprints::testing {

const std::filesystem::path& voiceprint_models() {
  // The initialiser runs once per process, even when several threads arrive first together. If it
  // throws, the static stays unset and the next call tries again.
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_TEST_VOICEPRINT_MODELS;
    voiceprints_testing::generate_voiceprint_models(target, "tiny");
    return target;
  }();
  return path;
}

std::filesystem::path good_model_folder() { return voiceprint_models() / "good"; }
std::filesystem::path corrupt_model_folder() { return voiceprint_models() / "corrupt"; }
std::filesystem::path encoder_variant(const std::string& name) {
  return voiceprint_models() / "encoders" / (name + ".onnx");
}
std::filesystem::path segmentation_variant(const std::string& name) {
  return voiceprint_models() / "segmentation" / (name + ".onnx");
}

EmbeddingModel load_encoder(const std::string& name) {
  auto model = load_embedding_model_from(encoder_variant(name), 1);
  if (!model) throw std::runtime_error("encoder " + name + ": " + model.error().to_string());
  return std::move(*model);
}

SegmentationModel load_segmenter(const std::string& name) {
  auto model = load_segmentation_model_from(segmentation_variant(name), 1);
  if (!model) throw std::runtime_error("segmentation " + name + ": " + model.error().to_string());
  return std::move(*model);
}

std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that ends during the walk can no longer be read and is not counted. The kernel
    // keeps at most 15 characters of a thread name, so a longer name never matches.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace tavik::voiceprints::testing
