#include "tavik/sync/pairing/pairing_code.h"

#include <fmt/format.h>

#include "tavik/crypto/hash.h"
#include "tavik/sync/link_labels.h"

namespace tavik::sync {

std::string pairing_code_text(const PairingCode& code) {
  std::string text;
  text.reserve(16);
  // Walk the 80 bits five at a time, most significant first.
  for (std::size_t symbol = 0; symbol < 16; ++symbol) {
    unsigned value = 0;
    for (std::size_t bit = symbol * 5; bit < symbol * 5 + 5; ++bit) {
      const unsigned set = (code[bit / 8] >> (7 - bit % 8)) & 1U;
      value = (value << 1U) | set;
    }
    text.push_back(PAIRING_ALPHABET[value]);
  }
  return text;
}

std::string pairing_key_text(std::string_view code_text) {
  return fmt::format("{}-{}-{}-{}", code_text.substr(0, 4), code_text.substr(4, 4), code_text.substr(8, 4),
                     code_text.substr(12, 4));
}

std::string pairing_qr_text(const PairingCode& code, std::string_view host, std::uint16_t port) {
  std::string text = pairing_code_text(code);
  std::string qr = fmt::format("tavik-pair:2:{}@{}:{}", text, host, port);
  crypto::secure_zero(text.data(), text.size());
  return qr;
}

std::string pairing_tag(const PairingCode& code) {
  crypto::SecretArray<labels::PAIRING_TAG.size() + PAIRING_CODE_BYTES> input;
  for (std::size_t i = 0; i < labels::PAIRING_TAG.size(); ++i) {
    input[i] = static_cast<std::uint8_t>(labels::PAIRING_TAG[i]);
  }
  for (std::size_t i = 0; i < PAIRING_CODE_BYTES; ++i) input[labels::PAIRING_TAG.size() + i] = code[i];
  const crypto::Sha256Digest digest = crypto::sha256(input.bytes());
  std::string tag;
  tag.push_back(PAIRING_ALPHABET[digest[0] >> 3U]);
  tag.push_back(PAIRING_ALPHABET[((digest[0] & 0x07U) << 2U) | (digest[1] >> 6U)]);
  return tag;
}

}  // namespace tavik::sync
