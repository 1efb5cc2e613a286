#include "test_models.h"


#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "model_sessions.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::voiceprints::testing {

const std::filesystem::path& voiceprint_models() {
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

std::vector<float> pulsed_voice(double hz, std::size_t ms, float amplitude, std::size_t on_ms, std::size_t off_ms) {
  std::vector<float> out(samples_of_ms(ms), 0.0f);
  const std::size_t period = samples_of_ms(on_ms + off_ms);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % period >= samples_of_ms(on_ms)) continue;
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

std::vector<std::int16_t> to_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (const float s : samples) out.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
  return out;
}

std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace tavik::voiceprints::testing
