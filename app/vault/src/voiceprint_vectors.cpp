// The stored embeddings of a voiceprint, as the speaker work compares them,
// and their text form.

#include <bit>
#include <cstdint>
#include <optional>

#include "tavik/base/base64.h"
#include "tavik/vault/voiceprint.h"
#include "tavik/vault/voiceprint_store.h"

namespace tavik::vault {

// Writes each float's bits lowest byte first, whatever the machine's own byte order. For 0.5f the
// bits are 0x3F000000, the bytes 00 00 00 3F and the text "AAAAPw==".
std::string encode_sample_vector(std::span<const float> values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * sizeof(float));
  for (const float value : values) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t k = 0; k < sizeof(float); ++k) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return base::base64_encode(std::span<const std::uint8_t>(bytes));
}

std::optional<std::vector<float>> decode_sample_vector(std::string_view text) {
  auto bytes = base::base64_decode(text);
  // A byte count that is not a multiple of four cannot be whole floats, so 6 bytes give nullopt
  // and not one float with a rest.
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

// Samples of another model or with unreadable text are skipped, so the result may be shorter than
// the sample list and its indexes do not match.
std::vector<std::vector<float>> current_model_vectors(const Voiceprint& voiceprint) {
  std::vector<std::vector<float>> vectors;
  for (const auto& sample : voiceprint.samples) {
    if (sample.model != CURRENT_EMBEDDING_MODEL) continue;
    if (auto values = decode_sample_vector(sample.v)) vectors.push_back(std::move(*values));
  }
  return vectors;
}

}  // namespace tavik::vault
