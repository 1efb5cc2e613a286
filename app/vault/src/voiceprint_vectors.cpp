// The stored embeddings of a voiceprint, as the speaker work compares them.

#include <bit>
#include <cstdint>
#include <optional>

#include "tavik/base/base64.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::vault {
namespace {

std::optional<std::vector<float>> decode_vector(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes || bytes->size() % sizeof(float) != 0) return std::nullopt;
  std::vector<float> values(bytes->size() / sizeof(float));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < sizeof(float); ++k) {
      bits |= static_cast<std::uint32_t>((*bytes)[i * sizeof(float) + k]) << (8 * k);
    }
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

}  // namespace

std::vector<std::vector<float>> current_model_vectors(const Voiceprint& voiceprint) {
  std::vector<std::vector<float>> vectors;
  for (const auto& sample : voiceprint.samples) {
    if (sample.model != CURRENT_EMBEDDING_MODEL) continue;
    if (auto values = decode_vector(sample.v)) vectors.push_back(std::move(*values));
  }
  return vectors;
}

}  // namespace tavik::vault
