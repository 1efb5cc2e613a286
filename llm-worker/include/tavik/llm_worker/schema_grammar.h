#pragma once
// The grammar that holds a schema-bound answer of the built-in model to one
// JSON value of its schema: JSON Schema written as GBNF for llama.cpp's
// grammar sampler (root rule "root").
//
// Understood, as the summary, chapter and polish schemas use them:
// "type" (object, array, string, boolean, null, or a list of these);
// "properties", "required" and "additionalProperties": false for objects,
// whose members come in the order of "properties" (in key byte order once
// parsed), the optional ones may be left out; "items", "minItems" and
// "maxItems"; "minLength", "maxLength" and "pattern" (pattern_grammar.h);
// the annotations "description", "title", "default", "examples",
// "$comment", "$schema" and "$id", which change nothing. Any other keyword,
// type or form is refused with a text naming it: a grammar that left a
// constraint out would let the model answer outside its schema.
//
// Whitespace between tokens is allowed, at most 8 characters in a row, so
// that a model cannot loop on it.
//
// Thread contract: pure.

#include <expected>
#include <string>

#include "tavik/json/value.h"

namespace tavik::llm_worker {

std::expected<std::string, std::string> schema_grammar(const json::Value& schema);

// The longest length or item count a grammar spells out.
inline constexpr std::uint64_t MAX_GRAMMAR_REPEAT = 5000;
// The deepest nesting of schemas followed.
inline constexpr int MAX_SCHEMA_DEPTH = 32;

}  // namespace tavik::llm_worker
