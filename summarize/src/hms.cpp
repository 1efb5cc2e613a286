#include "tavik/summarize/hms.h"

#include <array>
#include <charconv>

namespace tavik::summarize {
namespace {

// One piece as a u32, or 0 when it is not a plain decimal number that fits.
std::uint32_t piece_value(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

std::uint32_t parse_hms(std::string_view text) {
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    if (count == pieces.size()) return 0;
    pieces[count++] = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count != pieces.size()) return 0;
  // Huge pieces wrap in 32 bits rather than fail: a stamp never stops a read.
  return piece_value(pieces[0]) * 3600u + piece_value(pieces[1]) * 60u + piece_value(pieces[2]);
}

}  // namespace tavik::summarize
