#include "tavik/base/debug_text.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace tavik::base {

namespace {

// The code point of a well-formed two- or three-byte sequence at `at`, with
// its length; none for anything else (ASCII, four-byte forms and invalid
// bytes are passed through as they stand).
std::optional<std::pair<char32_t, std::size_t>> decode_short_sequence(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  auto continuation = [&](std::size_t i) {
    return at + i < text.size() && (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
  };
  auto bits = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]) & 0x3F); };
  if (b0 >= 0xC2 && b0 <= 0xDF && continuation(1)) {
    return std::pair{(static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1), std::size_t{2}};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && continuation(1) && continuation(2)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return std::pair{cp, std::size_t{3}};
  }
  return std::nullopt;
}

// Characters that print as nothing or change how the text around them
// shows: the C1 controls, the soft hyphen, zero-width and direction marks,
// direction embeddings and isolates, invisible operators and the byte order
// mark. A log line shows them escaped so that it reads as what it holds.
bool is_invisible(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte >= 0x80) {
          const auto decoded = decode_short_sequence(text, i);
          if (decoded && is_invisible(decoded->first)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(decoded->first));
            i += decoded->second - 1;
          } else {
            out += c;
          }
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_list(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += debug_quote(entries[i]);
  }
  return text + "]";
}

}  // namespace tavik::base
