#pragma once
// Writing GBNF, llama.cpp's grammar notation: literals, character-class
// members and a table of named rules.
//
// Thread contract: plain values; pure functions.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::llm_worker {

// A GBNF string literal matching `text` exactly ("..." with escapes).
std::string gbnf_literal(std::string_view text);

// One byte as a member of a GBNF character class ([...]), escaped where the
// class syntax needs it.
std::string gbnf_class_member(unsigned char byte);

// Named rules in the order they were added; a body added twice gets the
// first name back.
class GbnfRules {
 public:
  // Adds a rule whose name starts with `hint` and returns its name.
  std::string add(std::string_view hint, std::string body);
  // Adds a rule under exactly this name (root and the shared rules).
  void add_named(std::string name, std::string body);
  bool has(std::string_view name) const;
  std::string text() const;

 private:
  std::vector<std::pair<std::string, std::string>> m_rules;
  std::map<std::string, std::string, std::less<>> m_by_body;
  std::map<std::string, int, std::less<>> m_names;
};

// "x{2,5}", "x?", "x*", "x+", "x{3}", "x{2,}": `item` repeated from `low`
// to `high` times (none: no upper bound).
std::string gbnf_repeat(std::string_view item, std::uint64_t low, const std::uint64_t* high);

}  // namespace tavik::llm_worker
