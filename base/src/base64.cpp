/*
 * Turns bytes into Base64 text and back in either of two 64-character alphabets. Encoding picks
 * characters straight from the alphabet string, and decoding uses tables built from the same
 * strings at compile time, so the two directions agree. The decoder settles length and padding
 * first, then gathers six bits per character and stops at the first fault.
 */
#include "tavik/base/base64.h"

#include <array>

#include <fmt/format.h>

namespace tavik::base {

namespace {

constexpr std::string_view STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::string_view chars_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::UrlSafe ? URL_SAFE : STANDARD;
}

// 0xFF marks a byte that is not in the alphabet.
constexpr std::array<std::uint8_t, 256> decode_table(std::string_view chars) {
  std::array<std::uint8_t, 256> table{};
  // Zero is the value of the alphabet's first character, so bytes outside it need a mark beyond
  // 0..63.
  table.fill(0xFF);
  for (std::size_t i = 0; i < chars.size(); ++i) table[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto STANDARD_TABLE = decode_table(STANDARD);
constexpr auto URL_SAFE_TABLE = decode_table(URL_SAFE);

// Quotes visible ASCII; a space, control or non-ASCII byte is given in hex, so a space reads "byte
// 0x20".
std::string printable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const std::string_view chars = chars_of(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
    out += chars[(n >> 6) & 63];
    out += chars[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and two give three, with the missing low bits zero:
    // 0x41 becomes "QQ", then "==" when padded.
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
    if (rest == 2) out += chars[(n >> 6) & 63];
    if (padding == Base64Padding::With) out.append(3 - rest, '=');
  }
  return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), alphabet,
                       padding);
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                                    Base64Padding padding) {
  const auto& table = alphabet == Base64Alphabet::UrlSafe ? URL_SAFE_TABLE : STANDARD_TABLE;
  // At most two "=" are taken off the end; a third stays in the data, where the loop below reports
  // it.
  std::size_t data_len = text.size();
  if (padding == Base64Padding::With) {
    if (text.size() % 4 != 0) {
      return std::unexpected(fmt::format("invalid base64 length {}: padded text is a multiple of 4", text.size()));
    }
    while (data_len > 0 && text[data_len - 1] == '=' && text.size() - data_len < 2) --data_len;
  }
  // Only unpadded text can leave a remainder of one: a multiple of four less at most two leaves 0,
  // 2 or 3.
  if (data_len % 4 == 1) {
    return std::unexpected(fmt::format("invalid base64 length {}: one character cannot encode a byte", data_len));
  }
  if (padding == Base64Padding::With && data_len % 4 != 0 && text.size() - data_len != 4 - data_len % 4) {
    return std::unexpected(fmt::format("invalid base64 padding at offset {}", data_len));
  }
  std::vector<std::uint8_t> out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  unsigned bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const std::uint8_t value = table[static_cast<unsigned char>(text[i])];
    if (value == 0xFF) {
      if (text[i] == '=') return std::unexpected(fmt::format("invalid base64 padding at offset {}", i));
      return std::unexpected(fmt::format("invalid base64 character {} at offset {}", printable(text[i]), i));
    }
    // Bits already written out shift off the top of acc; only its low `bits` bits are still
    // pending.
    acc = (acc << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Two or four bits can be left over: "QQ==" decodes to 0x41, while "QR==" leaves 0001 and fails
  // at offset 1.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return std::unexpected(fmt::format("invalid base64 trailing bits at offset {}", data_len - 1));
  }
  return out;
}

}  // namespace tavik::base
