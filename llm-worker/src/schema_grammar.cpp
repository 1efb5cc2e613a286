/*
 * Turns a JSON schema into a GBNF grammar whose root matches one value of that schema. Each schema
 * becomes a named rule, built depth first: objects and arrays convert their children before
 * composing their own body from the children's rule names. A single rule table collects these
 * together with the shared whitespace and character rules, and is written out after the root line.
 * Whatever the grammar cannot express is refused, because ignoring it would let through answers
 * the schema forbids.
 */
#include "tavik/llm_worker/schema_grammar.h"

#include <set>
#include <string_view>
#include <vector>

#include "gbnf_text.h"
#include "pattern_grammar.h"
#include "tavik/json/json.h"

namespace tavik::llm_worker {

namespace {

using json::Value;
using json::ValueType;
using Result = std::expected<std::string, std::string>;

// Names of the shared rules. Other names start with "value", so they cannot clash with these.
constexpr std::string_view WS = "ws";
constexpr std::string_view CHAR = "char";

// Keywords that put no limit on a value; they are accepted and have no effect on the grammar.
const std::set<std::string_view> ANNOTATIONS = {"description", "title", "default", "examples", "$comment", "$schema",
                                                "$id"};
const std::set<std::string_view> KEYWORDS = {"type",     "properties", "required",  "additionalProperties",
                                             "items",    "minItems",   "maxItems",  "minLength",
                                             "maxLength", "pattern"};

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A count keyword: absent, or a whole number no larger than the repeat limit.
std::expected<std::optional<std::uint64_t>, std::string> count_of(const Value& schema, std::string_view keyword) {
  const Value* value = schema.find(keyword);
  // Absent differs from zero: without maxItems an array has no upper limit, while a maxItems of 0
  // allows only the empty one.
  if (value == nullptr) return std::optional<std::uint64_t>();
  if (value->type() != ValueType::UInt) return std::unexpected(in_quotes(keyword) + " must be a whole number");
  if (value->as_u64() > MAX_GRAMMAR_REPEAT) {
    return std::unexpected(in_quotes(keyword) + " above " + std::to_string(MAX_GRAMMAR_REPEAT) + " cannot be followed");
  }
  return value->as_u64();
}

class SchemaConverter {
 public:
  Result grammar(const Value& schema) {
    // Rule names come from "value" and the property names, never "root".
    auto root = value_rule(schema, "value", 0);
    if (!root) return root;
    // The body is built before this line, so the table is complete when its text is written.
    return "root ::= " + *root + "\n" + m_rules.text();
  }

 private:
  void add_char_rule() {
    m_rules.add_named(std::string(CHAR),
                      "[^\"\\\\\\x00-\\x1F\\x7F] | \"\\\\\" ([\"\\\\/bfnrt] | \"u\" [0-9a-fA-F]{4})");
  }
  std::string ws() {
    // The run is bounded so that the model cannot spend its token limit on blanks.
    if (!m_rules.has(WS)) m_rules.add_named(std::string(WS), "[ \\t\\n]{0,8}");
    return std::string(WS);
  }
  std::string any_char() {
    if (!m_rules.has(CHAR)) add_char_rule();
    return std::string(CHAR);
  }

  // The name of a rule for one value of `schema`.
  Result value_rule(const Value& schema, std::string_view hint, int depth) {
    // Bounds the recursion through properties and items; the outermost schema has depth 0.
    if (depth > MAX_SCHEMA_DEPTH) {
      return refuse("the schema nests deeper than " + std::to_string(MAX_SCHEMA_DEPTH) + " levels");
    }
    if (!schema.is_object()) return refuse("a schema must be an object");
    // A keyword such as enum is refused here. A known keyword that does not concern the type, such
    // as minItems on a string, passes without effect.
    for (const auto& [key, value] : schema.as_object()) {
      if (!KEYWORDS.contains(key) && !ANNOTATIONS.contains(key)) return refuse("unsupported keyword " + in_quotes(key));
    }
    const Value* type = schema.find("type");
    if (type == nullptr) return refuse("a schema without a \"type\" cannot be followed");
    std::vector<std::string> names;
    if (type->is_string()) {
      names.push_back(type->as_string());
    } else if (type->is_array() && !type->as_array().empty()) {
      for (const Value& name : type->as_array()) {
        if (!name.is_string()) return refuse("\"type\" must name types");
        names.push_back(name.as_string());
      }
    } else {
      return refuse("\"type\" must name types");
    }
    std::string body;
    // Several types become alternatives of one rule: ["boolean", "null"] gives ("true" | "false")
    // | "null".
    for (const auto& name : names) {
      auto alternative = typed(schema, name, hint, depth);
      if (!alternative) return alternative;
      body += (body.empty() ? "" : " | ") + *alternative;
    }
    // The returned name has to be used, not the hint: two properties with the same body share the
    // rule that was added first.
    return m_rules.add(hint, std::move(body));
  }

  Result typed(const Value& schema, std::string_view type, std::string_view hint, int depth) {
    if (type == "object") return object(schema, hint, depth);
    if (type == "array") return array(schema, hint, depth);
    if (type == "string") return string(schema);
    if (type == "boolean") return std::string("(\"true\" | \"false\")");
    if (type == "null") return std::string("\"null\"");
    // Numbers and integers end up here too.
    return refuse("unsupported type " + in_quotes(type));
  }

  Result object(const Value& schema, std::string_view hint, int depth) {
    const Value* extra = schema.find("additionalProperties");
    // Absent and false mean the same here: the grammar writes only the listed properties, so no
    // extra one can appear.
    if (extra != nullptr && !(extra->is_bool() && !extra->as_bool())) {
      return refuse("\"additionalProperties\" other than false cannot be followed");
    }
    std::set<std::string> required;
    if (const Value* list = schema.find("required")) {
      if (!list->is_array()) return refuse("\"required\" must list names");
      for (const Value& name : list->as_array()) {
        if (!name.is_string()) return refuse("\"required\" must list names");
        required.insert(name.as_string());
      }
    }
    struct Member {
      std::string text;  // key, colon and value
      bool required;
    };
    std::vector<Member> members;
    const Value* properties = schema.find("properties");
    if (properties != nullptr && !properties->is_object()) return refuse("\"properties\" must be an object");
    if (properties != nullptr) {
      for (const auto& [name, property] : properties->as_object()) {
        auto value = value_rule(property, std::string(hint) + "-" + name, depth + 1);
        if (!value) return value;
        // The name is escaped twice: once as JSON, which also adds its quotes, then as a GBNF
        // literal matching that JSON text.
        const std::string key = json::write(Value(name)).value();
        members.push_back({gbnf_literal(key) + " " + ws() + " \":\" " + ws() + " " + *value, required.contains(name)});
      }
    }
    // A required name without a property schema has no member to write, so the grammar could never
    // satisfy it.
    for (const auto& name : required) {
      if (properties == nullptr || properties->find(name) == nullptr) {
        return refuse("the required property " + in_quotes(name) + " has no schema");
      }
    }
    // After the first member each one comes with its comma; before it,
    // every optional member may be the first.
    std::vector<std::string> after(members.size() + 1);
    // Runs from the last member down to index 1, as each rest refers to the one after it. Member 0
    // never follows a comma, and the extra last entry stays empty to end the chain.
    for (std::size_t i = members.size(); i-- > 1;) {
      const std::string with_comma = "\",\" " + ws() + " " + members[i].text + " " + ws();
      const std::string one = members[i].required ? with_comma : "(" + with_comma + ")?";
      // A rule of its own lets the rest be used by name both here and in the opening choices
      // below, where copied text would grow with each member.
      after[i] = m_rules.add(std::string(hint) + "-rest", one + (after[i + 1].empty() ? "" : " " + after[i + 1]));
    }
    std::string first;  // empty: no member
    bool may_be_empty = true;
    // Builds the choice of first member from the back. With a optional, b required and c optional:
    // c is taken first, b then replaces it because b cannot be skipped, and a gives (a rest | b
    // rest). Members keep the order of the properties, whichever comes first.
    for (std::size_t i = members.size(); i-- > 0;) {
      const std::string starting = members[i].text + " " + ws() + (after[i + 1].empty() ? "" : " " + after[i + 1]);
      if (members[i].required) {
        first = starting;
        may_be_empty = false;
      } else if (first.empty()) {
        first = starting;
      } else {
        first = "(" + starting + " | " + first + ")";
      }
    }
    std::string body = "\"{\" " + ws() + " ";
    // The group may be left out only when no member is required, which allows {}. Without any
    // properties the body is just the two braces.
    if (!first.empty()) body += may_be_empty ? "(" + first + ")? " : first + " ";
    return body + "\"}\"";
  }

  Result array(const Value& schema, std::string_view hint, int depth) {
    const Value* items = schema.find("items");
    if (items == nullptr) return refuse("an array without \"items\" cannot be followed");
    auto low = count_of(schema, "minItems");
    if (!low) return std::unexpected(low.error());
    auto high = count_of(schema, "maxItems");
    if (!high) return std::unexpected(high.error());
    const std::uint64_t least = low->value_or(0);
    if (*high && **high < least) return refuse("\"minItems\" is above \"maxItems\"");
    // The item schema is converted even when maxItems is 0, so an unsupported one is still
    // reported.
    auto item = value_rule(*items, std::string(hint) + "-item", depth + 1);
    if (!item) return item;
    const std::string open = "\"[\" " + ws() + " ";
    // Has to return before the upper bound is reduced by one below, where 0 would wrap to a huge
    // count.
    if (*high && **high == 0) return open + "\"]\"";
    const std::string element = *item + " " + ws();
    const std::string more = "(\",\" " + ws() + " " + element + ")";
    // The first element stands apart because it has no comma, so both bounds drop by one: 2 to 5
    // items become one element and 1 to 4 more.
    const std::uint64_t more_least = least == 0 ? 0 : least - 1;
    std::optional<std::uint64_t> more_most;
    if (*high) more_most = **high - 1;
    // With maxItems 1 nothing can follow the first element, so the repeat is left out.
    std::string rest = more_most && *more_most == 0 ? "" : gbnf_repeat(more, more_least, more_most ? &*more_most : nullptr);
    std::string elements = element + (rest.empty() ? "" : " " + rest);
    // With no minimum the whole list is optional: 0 to 3 items give (element more{0,2})?, which
    // also matches [].
    if (least == 0) elements = "(" + elements + ")?";
    return open + elements + " \"]\"";
  }

  Result string(const Value& schema) {
    auto low = count_of(schema, "minLength");
    if (!low) return std::unexpected(low.error());
    auto high = count_of(schema, "maxLength");
    if (!high) return std::unexpected(high.error());
    if (const Value* pattern = schema.find("pattern")) {
      if (!pattern->is_string()) return refuse("\"pattern\" must be a string");
      // The grammar has no way to hold one string to a pattern and a length at once.
      if (*low || *high) return refuse("a \"pattern\" beside a length limit cannot be followed");
      auto inner = pattern_grammar(pattern->as_string(), any_char());
      if (!inner) return inner;
      // The quotes are matched here because the pattern covers only the text between them. The
      // parentheses keep its alternatives from reaching past them.
      return "\"\\\"\" (" + *inner + ") \"\\\"\"";
    }
    const std::uint64_t least = low->value_or(0);
    if (*high && **high < least) return refuse("\"minLength\" is above \"maxLength\"");
    const std::string quote = "\"\\\"\"";
    if (*high && **high == 0) return quote + " " + quote;
    // Without limits this is zero or more characters; minLength 2 and maxLength 5 give two to
    // five.
    return quote + " " + gbnf_repeat(any_char(), least, *high ? &**high : nullptr) + " " + quote;
  }

  GbnfRules m_rules;
};

}  // namespace

// A fresh converter for each call keeps one schema's rules out of the next one's grammar.
std::expected<std::string, std::string> schema_grammar(const json::Value& schema) {
  return SchemaConverter().grammar(schema);
}

}  // namespace tavik::llm_worker
