#pragma once
// Base64 in the standard alphabet ("+", "/") and the URL-safe one ("-",
// "_"), each with or without "=" padding.
//
// Thread contract: pure functions, any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::base {

enum class Base64Alphabet { Standard, UrlSafe };
enum class Base64Padding { With, Without };

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::With);
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::With);

// Decodes text in the given alphabet. With Padding::With the text must be
// padded to a multiple of four; with Without it must carry no "=". Fails
// with a message naming the fault and its byte offset: a character outside
// the alphabet, misplaced or wrong padding, an impossible length (one
// character left over), or trailing bits that are not zero (so that every
// byte sequence has exactly one encoding).
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(
    std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard,
    Base64Padding padding = Base64Padding::With);

}  // namespace tavik::base
