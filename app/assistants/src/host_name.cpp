/*
 * Checks the syntax of a host name without looking it up: the text is split at dots and each label
 * checked, then text of digits and dots alone must also be a full IPv4 address, so 1.2.3 is
 * refused and 1.2.3.a passes.
 */
#include "tavik/assistants/host_name.h"

namespace tavik::assistants {

namespace {

bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t end = at;
    unsigned value = 0;
    while (end < text.size() && text[end] != '.') {
      // Relies on the caller having let through digits and dots only, as no digit check is made
      // here.
      value = value * 10 + static_cast<unsigned>(text[end] - '0');
      if (end - at >= 3 || value > 255) return false;
      ++end;
    }
    if (end == at) return false;
    ++parts;
    if (end == text.size()) break;
    at = end + 1;
  }
  return parts == 4;
}

}  // namespace

bool is_valid_host_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = text.find('.', at);
    const std::string_view label = text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_label_byte(c)) return false;
    }
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  for (const char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return true;
  }
  return text.size() <= 15 && is_ipv4(text);
}

}  // namespace tavik::assistants
