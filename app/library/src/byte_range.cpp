#include "tavik/library/byte_range.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace tavik::library {

namespace {

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal number: an optional single "+", then digits only (no spaces
// inside), within 64 bits.
std::optional<std::uint64_t> digits_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr ByteRange WHOLE{};
constexpr ByteRange UNSATISFIABLE{.kind = ByteRange::Kind::Unsatisfiable};

}  // namespace

ByteRange resolve_byte_range(const std::optional<std::string_view>& header, std::uint64_t size) {
  if (!header) return WHOLE;
  std::string_view range = trim_spaces(*header);
  constexpr std::string_view UNIT = "bytes=";
  if (!range.starts_with(UNIT)) return WHOLE;
  range = trim_spaces(range.substr(UNIT.size()));
  if (range.find(',') != std::string_view::npos) return WHOLE;
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return WHOLE;
  const std::string_view first_text = trim_spaces(range.substr(0, dash));
  const std::string_view last_text = trim_spaces(range.substr(dash + 1));

  if (first_text.empty()) {
    // A suffix: the last n bytes, the whole file when it is shorter.
    const auto suffix = digits_of(last_text);
    if (!suffix) return WHOLE;
    if (*suffix == 0) return UNSATISFIABLE;
    // An empty file has no last bytes to give; it is sent whole (empty).
    if (size == 0) return WHOLE;
    const std::uint64_t length = std::min(*suffix, size);
    return ByteRange{.kind = ByteRange::Kind::Partial, .first = size - length, .last = size - 1};
  }
  const auto first = digits_of(first_text);
  if (!first) return WHOLE;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto asked = digits_of(last_text);
    // A last byte before the first makes the header invalid, not the range.
    if (!asked || *asked < *first) return WHOLE;
    last = std::min(*asked, last);
  }
  if (*first >= size) return UNSATISFIABLE;
  return ByteRange{.kind = ByteRange::Kind::Partial, .first = *first, .last = last};
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
  if (range.kind == ByteRange::Kind::Partial) return fmt::format("bytes {}-{}/{}", range.first, range.last, size);
  return fmt::format("bytes */{}", size);
}

}  // namespace tavik::library
