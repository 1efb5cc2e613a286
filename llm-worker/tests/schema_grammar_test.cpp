// JSON Schema as GBNF: the application's own answer schemas and the forms
// they use, each grammar run through llama.cpp's real grammar engine (with
// the generated tiny model's vocabulary, one byte token at a time) against
// texts the schema allows and texts it does not; and the schemas a grammar
// cannot express, refused with a text that names why.

#include "tavik/llm_worker/schema_grammar.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <cmath>

#include "tavik/ggml_backends/ggml_backends.h"
#include "tavik/json/json.h"
#include "tavik/llm_worker_testing/generated_llm.h"
#include "tavik/summarize/chapter_extraction.h"
#include "tavik/summarize/summary_requests.h"
#include "tavik/summarize/transcript_polish.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::llm_worker {
namespace {

namespace gen = llm_worker_testing;

void quiet_grammar_log(ggml_log_level, const char*, void*) {}

// The tiny model's vocabulary, loaded once for the binary.
const llama_vocab* vocabulary() {
  // The vocabulary belongs to its model, so the model is kept loaded for the rest of the process.
  // If loading fails, the null result is kept too, and later calls return it without another try.
  static const llama_vocab* vocab = [] {
    llama_log_set(quiet_grammar_log, nullptr);
    tavik::ggml_backends::load_all();
    testing::TempDir dir;
    const auto path = dir.path() / "tiny.gguf";
    EXPECT_TRUE(gen::write_llm_model(path, gen::LlmSize::Tiny).has_value());
    llama_model_params params = llama_model_default_params();
    // The grammar engine needs the tokens' texts and no weights.
    params.vocab_only = true;
    llama_model* model = llama_model_load_from_file(path.c_str(), params);
    return model != nullptr ? llama_model_get_vocab(model) : nullptr;
  }();
  return vocab;
}

// Asks without advancing the grammar: the sampler sets the logit of a token it rejects to minus
// infinity and leaves the 0 of one it could take next.
bool allowed(llama_sampler* grammar, llama_token token) {
  llama_token_data candidate{token, 0.0f, 0.0f};
  llama_token_data_array candidates{&candidate, 1, -1, false};
  llama_sampler_apply(grammar, &candidates);
  return candidate.logit != -INFINITY;
}

// Whether the grammar takes exactly `text` and then lets the turn end.
bool accepts(const std::string& grammar_text, std::string_view text) {
  // "root" is the rule the match starts from. llama.cpp returns null for a grammar it cannot
  // parse, which is reported here with the grammar's text.
  llama_sampler* grammar = llama_sampler_init_grammar(vocabulary(), grammar_text.c_str(), "root");
  EXPECT_NE(grammar, nullptr) << "llama.cpp refused the grammar:\n" << grammar_text;
  if (grammar == nullptr) return false;
  bool taken = true;
  for (char c : text) {
    // Feeding single bytes tests the grammar apart from how the tokenizer would split the text. A
    // character of several bytes takes several steps: "é" is C3 A9, so tokens 5 + 195 = 200 and 5
    // + 169 = 174, and the engine joins them into one character.
    const llama_token token = gen::byte_token(static_cast<unsigned char>(c));
    if (!allowed(grammar, token)) {
      taken = false;
      // Leaves the loop instead of returning, so that the sampler is still freed below.
      break;
    }
    // Moves the grammar past the byte. It must follow a successful allowed(), because accepting a
    // token the grammar rejects leaves it with no way to go on.
    llama_sampler_accept(grammar, token);
  }
  // The engine allows an end-of-turn token only where the root rule can be complete. This is what
  // refuses a mere beginning: each byte of "nul" is taken on the way to "null", but the turn may
  // not end there.
  taken = taken && allowed(grammar, gen::TURN_END_TOKEN);
  llama_sampler_free(grammar);
  return taken;
}

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// One schema with complete JSON texts on either side of its limits. The name becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct AnswerCase {
  std::string name;
  json::Value schema;
  std::vector<std::string> allowed;
  std::vector<std::string> refused;
};

class AnswerGrammar : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerGrammar, TakesWhatTheSchemaAllowsAndNothingElse) {
  const auto& c = GetParam();
  // Checked first, because llama.cpp would otherwise be given a null vocabulary.
  ASSERT_NE(vocabulary(), nullptr);
  const auto grammar = schema_grammar(c.schema);
  ASSERT_TRUE(grammar) << grammar.error();
  // Allowed texts sit on the limits where there is one: an owner of 100 characters passes here and
  // one of 101 is among the refused. They also cover escapes, raw UTF-8, spaces and line breaks
  // between JSON tokens, and optional properties that are left out or null.
  for (const auto& text : c.allowed) EXPECT_TRUE(accepts(*grammar, text)) << "refused " << text << "\n" << *grammar;
  // Most refused texts are well-formed JSON that breaks one rule of the schema, such as a missing
  // or extra property, so a grammar that merely accepted JSON would fail here. Others break JSON
  // itself, such as a raw line break inside a string or the escape \q.
  for (const auto& text : c.refused) EXPECT_FALSE(accepts(*grammar, text)) << "took " << text << "\n" << *grammar;
}

// The shortest answer the classic schema allows. The cases below also derive refused texts from
// it: one with a second value after it, and one with nine spaces after the opening brace, which is
// more white space than the grammar takes.
const std::string CLASSIC_EMPTY = R"({"action_items":[],"decisions":[],"key_topics":[],"open_questions":[],"tldr":""})";

// In PatternForms, "abc.z1" matches as "ab", "c", the dot, "z" for [^a-c] and one digit, with the
// optional quote left out. The quote in the second text is escaped, since the pattern describes
// the string's value and the grammar its JSON form. "é" counts as one character for [^a-c] despite
// its two bytes, and "ab.z123" fails on its third digit. In TypeListsAndNull, maxLength 0 leaves
// the empty string as the only item and maxItems 1 allows it once.
INSTANTIATE_TEST_SUITE_P(
    Schemas, AnswerGrammar,
    ::testing::Values(
        AnswerCase{"ClassicSummary",
                   summarize::classic_summary_schema(),
                   {CLASSIC_EMPTY,
                    R"({"action_items":[{"due":null,"owner":"Ana","text":"Send the notes"},{"text":"Book a room"}],)"
                    R"("decisions":["Ship on \"Friday\"","Caf\u00e9 \u00e9t\u00e9 \\ ok"],"key_topics":["x"],)"
                    R"("open_questions":[],"tldr":"line\nnext"})",
                    "{\n  \"action_items\": [ ],\n  \"decisions\": [],\n  \"key_topics\": [],\n  \"open_questions\" : [],"
                    "\n  \"tldr\": \"\xC3\xA9t\xC3\xA9\"\n}",
                    R"({"action_items":[{"owner":")" + std::string(100, 'o') + R"(","text":"t"}],"decisions":[],)"
                    R"("key_topics":[],"open_questions":[],"tldr":""})"},
                   {R"({"action_items":[],"decisions":[],"key_topics":[],"open_questions":[]})",
                    R"({"action_items":[],"decisions":[],"key_topics":[],"open_questions":[],"tldr":"","x":1})",
                    R"({"action_items":[],"decisions":[],"key_topics":[],"open_questions":[],"tldr":"a)" "\n" R"(b"})",
                    R"({"action_items":[{"owner":")" + std::string(101, 'o') + R"(","text":"t"}],"decisions":[],)"
                    R"("key_topics":[],"open_questions":[],"tldr":""})",
                    R"({"action_items":[{"owner":null}],"decisions":[],"key_topics":[],"open_questions":[],"tldr":""})",
                    R"({"action_items":[],"decisions":[],"key_topics":[],"open_questions":[],"tldr":"\q"})",
                    CLASSIC_EMPTY + " {}",
                    "{" + std::string(9, ' ') + CLASSIC_EMPTY.substr(1)}},
        AnswerCase{"SectionedSummary",
                   summarize::summary_output_schema(),
                   {R"({"action_items":[],"exec_summary":"s","sections":[{"bullets":true,"content":["a","b"],"heading":"h"}]})",
                    R"({"action_items":[],"exec_summary":"s","sections":[]})"},
                   {R"({"action_items":[],"exec_summary":"s","sections":[{"bullets":"yes","content":[],"heading":"h"}]})",
                    R"({"action_items":[],"exec_summary":"s","sections":[{"bullets":false,"heading":"h"}]})"}},
        AnswerCase{"Chapters",
                   summarize::chapters_schema(),
                   {R"({"chapters":[{"start_hms":"00:01:02","title":"Opening"}]})",
                    R"({"chapters":[{"start_hms":"00:00:00","summary":null,"title":"A"},)"
                    R"({"start_hms":"01:30:59","summary":"The budget.","title":"B"}]})"},
                   {R"({"chapters":[]})", R"({"chapters":[{"start_hms":"0:01:02","title":"Opening"}]})",
                    R"({"chapters":[{"start_hms":"00:01:02","title":""}]})",
                    R"({"chapters":[{"start_hms":"00:01:02","title":")" + std::string(81, 't') + R"("}]})",
                    R"({"chapters":[{"start_hms":"00:01:02","title":"A","extra":1}]})"}},
        AnswerCase{"PolishTwoSegments",
                   summarize::polish_schema(2),
                   {R"({"cleaned":["One.","Two."]})"},
                   {R"({"cleaned":["One."]})", R"({"cleaned":["One.","Two.","Three."]})", R"({"cleaned":[]})"}},
        AnswerCase{"PatternForms",
                   parsed(R"({"type":"object","properties":{"p":{"type":"string","pattern":"^(ab|c)+[.][^a-c]\\d{1,2}\"?$"}},)"
                          R"("required":["p"]})"),
                   {R"({"p":"abc.z1"})", R"({"p":"cc.Z42\""})", "{\"p\":\"c.\xC3\xA9" "7\"}"},
                   {R"({"p":"x.z1"})", R"({"p":"ab.a1"})", R"({"p":"ab.z123"})", R"({"p":"ab.z"})"}},
        AnswerCase{"TypeListsAndNull",
                   parsed(R"({"type":["boolean","null","array"],"items":{"type":"string","maxLength":0},"maxItems":1})"),
                   {"true", "null", "[]", R"([""])"},
                   {R"(["a"])", R"(["",""])", "nul", "1"}}),
    [](const auto& info) { return info.param.name; });

// The texts are compared in full, so rewording a refusal means changing its row here. Each schema
// is itself valid JSON, since parsed() has to read it before schema_grammar can refuse it; "true"
// is such a value, but not an object. The length of 5001 lies just past the limit of 5000.
TEST(AnswerGrammarRefusal, NamesWhatTheGrammarCannotHold) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"number"})", R"(unsupported type "number")"},
      {R"({"type":"object","anyOf":[]})", R"(unsupported keyword "anyOf")"},
      {R"({"$ref":"#/x"})", R"(unsupported keyword "$ref")"},
      {R"({"description":"no type"})", R"(a schema without a "type" cannot be followed)"},
      {"true", "a schema must be an object"},
      {R"({"type":"object","additionalProperties":true})", R"("additionalProperties" other than false cannot be followed)"},
      {R"({"type":"object","properties":{},"required":["a"]})", R"(the required property "a" has no schema)"},
      {R"({"type":"array"})", R"(an array without "items" cannot be followed)"},
      {R"({"type":"array","items":{"type":"null"},"minItems":3,"maxItems":2})", R"("minItems" is above "maxItems")"},
      {R"({"type":"string","maxLength":5001})", R"("maxLength" above 5000 cannot be followed)"},
      {R"({"type":"string","minLength":-1})", R"("minLength" must be a whole number)"},
      {R"({"type":"string","pattern":"abc"})", "pattern: only a pattern anchored at both ends (^...$) can be followed"},
      {R"({"type":"string","pattern":"^a(?=b)$"})", "pattern: group modifiers other than (?:...) cannot be followed"},
      {R"({"type":"string","pattern":"^a+?$"})", "pattern: lazy, possessive or repeated quantifiers cannot be followed"},
      {R"({"type":"string","pattern":"^\\s$"})", "pattern: the escape \\s cannot be followed"},
      {R"({"type":"string","pattern":"^[\"]$"})",
       "pattern: a class holding quotes, backslashes or control characters cannot be followed"},
      {R"({"type":"string","pattern":"^a$","maxLength":3})", R"(a "pattern" beside a length limit cannot be followed)"},
  };
  for (const auto& [schema, refusal] : cases) {
    const auto grammar = schema_grammar(parsed(schema));
    // Must be fatal, because error() on the next line may be called only when there is no grammar.
    // The message may read *grammar, since it is evaluated only when the check fails and a grammar
    // is there.
    ASSERT_FALSE(grammar) << schema << " gave\n" << *grammar;
    EXPECT_EQ(grammar.error(), refusal) << schema;
  }
  std::string deep = R"({"type":"string"})";
  // Wraps the string schema in one array per pass. The <= makes MAX_SCHEMA_DEPTH + 1 arrays, so
  // the nesting passes the limit whatever its value.
  for (int i = 0; i <= MAX_SCHEMA_DEPTH; ++i) deep = R"({"type":"array","items":)" + deep + "}";
  // The number in the text is spelled out, so a change of MAX_SCHEMA_DEPTH has to be made here as
  // well.
  EXPECT_EQ(schema_grammar(parsed(deep)).error(), "the schema nests deeper than 32 levels");
}

}  // namespace
}  // namespace tavik::llm_worker
