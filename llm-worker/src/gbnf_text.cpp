/*
 * Builds the text of a GBNF grammar: escaped literals and class members, repeat suffixes and a
 * list of named rules. GbnfRules returns the name a body was stored under, so that other bodies
 * can refer to it, and text() prints the rules in the order they were added.
 */
#include "gbnf_text.h"

#include <cstdio>

namespace tavik::llm_worker {

namespace {

std::string hex_escape(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

// Rule names are letters, digits and hyphens.
std::string rule_name_of(std::string_view hint) {
  // "Start ms!" becomes "start-ms": runs of other characters shrink to one hyphen, and none is
  // kept at either end. A hint with nothing usable becomes "r".
  std::string name;
  for (char c : hint) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      name += c;
    } else if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name.empty() ? std::string("r") : name;
}

}  // namespace

std::string gbnf_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // char may be signed; without the cast, UTF-8 bytes would be negative and be escaped as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += hex_escape(byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string gbnf_class_member(unsigned char byte) {
  // Unlike in a literal, bytes from 0x80 up are escaped too, since one alone is not valid UTF-8.
  if (byte < 0x20 || byte >= 0x7F) return hex_escape(byte);
  const char c = static_cast<char>(byte);
  if (c == ']' || c == '[' || c == '\\' || c == '^' || c == '-') return std::string("\\") + c;
  return std::string(1, c);
}

std::string GbnfRules::add(std::string_view hint, std::string body) {
  // An equal body is stored once, and the new hint is then ignored.
  if (auto found = m_by_body.find(body); found != m_by_body.end()) return found->second;
  const std::string base = rule_name_of(hint);
  // Two different bodies with the hint "item" are named "item" and "item-1".
  const int seen = m_names[base]++;
  std::string name = seen == 0 ? base : base + "-" + std::to_string(seen);
  // Copies the body, so it must come before the move below.
  m_by_body.emplace(body, name);
  m_rules.emplace_back(name, std::move(body));
  return name;
}

void GbnfRules::add_named(std::string name, std::string body) {
  // Counts the name as used, so a later add with the same base gets a suffix.
  m_names[name]++;
  m_rules.emplace_back(std::move(name), std::move(body));
}

bool GbnfRules::has(std::string_view name) const {
  for (const auto& [rule, body] : m_rules) {
    if (rule == name) return true;
  }
  return false;
}

std::string GbnfRules::text() const {
  std::string out;
  for (const auto& [name, body] : m_rules) out += name + " ::= " + body + "\n";
  return out;
}

// A null high means no upper limit. Bounds 0 and 1 give "?", 2 and 5 give "{2,5}". The suffix
// binds to the last element of the item, so a sequence must arrive in parentheses.
std::string gbnf_repeat(std::string_view item, std::uint64_t low, const std::uint64_t* high) {
  std::string out(item);
  if (high == nullptr) {
    if (low == 0) return out + "*";
    if (low == 1) return out + "+";
    return out + "{" + std::to_string(low) + ",}";
  }
  if (low == 0 && *high == 1) return out + "?";
  if (low == 1 && *high == 1) return out;
  if (low == *high) return out + "{" + std::to_string(low) + "}";
  return out + "{" + std::to_string(low) + "," + std::to_string(*high) + "}";
}

}  // namespace tavik::llm_worker
