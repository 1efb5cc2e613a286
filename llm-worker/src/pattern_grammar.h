#pragma once
// A string schema's "pattern" as GBNF: the regular expressions the answer
// schemas use, over the JSON text of the string between its quotes.
//
// Understood: a pattern anchored at both ends (^...$); literal characters;
// the escapes \d, \w, \n, \t, \r and an escaped punctuation character;
// classes [...] and [^...] of characters, ranges, \d and \w; "."; groups
// (...) and (?:...); alternatives |; the quantifiers ?, *, +, {n}, {n,} and
// {n,m}. Anything else is refused with a text that names it, since a
// grammar that guessed would hold the model to the wrong strings.
//
// Thread contract: pure.

#include <expected>
#include <string>
#include <string_view>

namespace tavik::llm_worker {

// `any_char` names the rule of one JSON string character (escapes
// included), which "." and negated classes stand for.
std::expected<std::string, std::string> pattern_grammar(std::string_view pattern, std::string_view any_char);

}  // namespace tavik::llm_worker
