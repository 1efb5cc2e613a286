/*
 * Checks the tokenizer built from a JSON definition: which components it accepts, and how text
 * passes through added tokens, normalizing, pre-tokenizing, the WordPiece or Unigram model, the
 * special-token template, truncation and padding. The tests start from the fixture file or the
 * inline Unigram definition, some with a piece of its JSON text replaced, and compare exact ids.
 * The split test skips the tokenizer and calls the parse and cut steps in detail directly. Ids are
 * tied to the vocabularies, so a changed fixture needs changed constants.
 */
#include "tavik/embeddings/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tavik/json/json.h"
#include "tokenizer_parts.h"

namespace tavik::embeddings {
namespace {

std::string fixture_tokenizer() {
  std::ifstream in(TAVIK_EMBEDDING_TOKENIZER);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Tokenizer load(const std::string& definition) {
  auto tokenizer = Tokenizer::from_json(definition);
  EXPECT_TRUE(tokenizer.has_value()) << tokenizer.error();
  return std::move(*tokenizer);
}

// A failed encoding is recorded as a test failure and gives an empty list, so the caller can go on
// comparing.
std::vector<std::uint32_t> ids_of(const Tokenizer& tokenizer, std::string_view text) {
  auto encoding = tokenizer.encode(text);
  EXPECT_TRUE(encoding.has_value());
  return encoding ? encoding->ids : std::vector<std::uint32_t>{};
}

// Ids of the hand-written vocabulary.
constexpr std::uint32_t UNK = 1, CLS = 2, SEP = 3, BUDGET = 4, PLANNING = 5, ENGINEERS = 10;

TEST(WordPieceTokenizer, AddsTheTemplateTokensAroundLowerCasedWords) {
  const Tokenizer tokenizer = load(fixture_tokenizer());
  auto encoding = tokenizer.encode("Budget PLANNING");
  ASSERT_TRUE(encoding.has_value());
  EXPECT_EQ(encoding->ids, (std::vector<std::uint32_t>{CLS, BUDGET, PLANNING, SEP}));
  EXPECT_EQ(encoding->type_ids, (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(encoding->attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 1}));
}

TEST(WordPieceTokenizer, SplitsWordsIntoPiecesAndUnknowns) {
  const Tokenizer tokenizer = load(fixture_tokenizer());
  // hirings is no entry, so its longest known start, hiring, is taken and the rest is looked up as
  // a suffix piece; planninging goes the same way. A word that cannot be covered, such as zzz,
  // becomes one unknown token as a whole.
  const std::uint32_t hiring = 8, ing_suffix = 63, s_suffix = 62;
  EXPECT_EQ(ids_of(tokenizer, "engineers"), (std::vector<std::uint32_t>{CLS, ENGINEERS, SEP}));
  EXPECT_EQ(ids_of(tokenizer, "hirings"), (std::vector<std::uint32_t>{CLS, hiring, s_suffix, SEP}));
  EXPECT_EQ(ids_of(tokenizer, "planninging"), (std::vector<std::uint32_t>{CLS, PLANNING, ing_suffix, SEP}));
  EXPECT_EQ(ids_of(tokenizer, "zzz budget"), (std::vector<std::uint32_t>{CLS, UNK, BUDGET, SEP}));
  // Punctuation is a word of its own.
  EXPECT_EQ(ids_of(tokenizer, "budget?").size(), 4u);
  EXPECT_EQ(ids_of(tokenizer, ""), (std::vector<std::uint32_t>{CLS, SEP}));
}

TEST(WordPieceTokenizer, ComposesAndLowerCasesBeforeLookingUp) {
  const Tokenizer tokenizer = load(fixture_tokenizer());
  // "Mu" + combining diaeresis composes to the vocabulary's "müller".
  EXPECT_EQ(ids_of(tokenizer, "MU\xCC\x88LLER"), ids_of(tokenizer, "m\xC3\xBCller"));
  // Two unknown words would be equal too, so the id after [CLS] must be a real entry.
  EXPECT_NE(ids_of(tokenizer, "m\xC3\xBCller")[1], UNK);
}

TEST(WordPieceTokenizer, TruncatesFromTheEndKeepingTheSpecialTokens) {
  Tokenizer tokenizer = load(fixture_tokenizer());
  // The limit counts the special tokens: 4 leaves room for two of the four words.
  ASSERT_TRUE(tokenizer.set_truncation(4).has_value());
  EXPECT_EQ(ids_of(tokenizer, "budget planning engineers budget"),
            (std::vector<std::uint32_t>{CLS, BUDGET, PLANNING, SEP}));
  // With 2 nothing is left for the text, so the limit is refused.
  EXPECT_FALSE(tokenizer.set_truncation(2).has_value());
}

TEST(WordPieceTokenizer, AppliesTheFilesOwnFixedPadding) {
  std::string definition = fixture_tokenizer();
  // 15 is the length of the text searched for. If the fixture wrote it otherwise, find would give
  // npos and replace would throw.
  definition.replace(definition.find("\"padding\": null"), 15,
                     R"("padding": {"strategy": {"Fixed": 6}, "direction": "Right", "pad_to_multiple_of": null,
                        "pad_id": 0, "pad_type_id": 0, "pad_token": "[PAD]"})");
  const Tokenizer tokenizer = load(definition);
  auto encoding = tokenizer.encode("budget");
  ASSERT_TRUE(encoding.has_value());
  // One word and two special tokens make three, so three pad ids follow, with mask 0.
  EXPECT_EQ(encoding->ids, (std::vector<std::uint32_t>{CLS, BUDGET, SEP, 0, 0, 0}));
  EXPECT_EQ(encoding->attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 0, 0, 0}));
}

TEST(TokenizerDefinition, RefusesEveryUnsupportedComponentByName) {
  const std::string good = fixture_tokenizer();
  struct Case {
    std::string from, to, named;
  };
  // Each pair swaps one component type in the fixture's text, line breaks and indent included;
  // unk_token in the first ties it to the model's own type.
  const std::vector<Case> cases = {
      {"\"type\": \"WordPiece\",\n    \"unk_token\"", "\"type\": \"BPE\",\n    \"unk_token\"", "BPE"},
      {"\"type\": \"Lowercase\"", "\"type\": \"BertNormalizer\"", "BertNormalizer"},
      {"\"type\": \"Whitespace\"", "\"type\": \"ByteLevel\"", "ByteLevel"},
      {"\"type\": \"TemplateProcessing\"", "\"type\": \"RobertaProcessing\"", "RobertaProcessing"},
  };
  for (const Case& c : cases) {
    std::string definition = good;
    const auto at = definition.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    definition.replace(at, c.from.size(), c.to);
    auto loaded = Tokenizer::from_json(definition);
    ASSERT_FALSE(loaded.has_value()) << c.named;
    // A refusal for another reason, such as broken JSON, would not name the component.
    EXPECT_NE(loaded.error().find(c.named), std::string::npos) << loaded.error();
  }
  // Text after the JSON value is refused, and so is a root that is no object.
  EXPECT_FALSE(Tokenizer::from_json(good + " x").has_value());
  EXPECT_FALSE(Tokenizer::from_json("[]").has_value());
}

// Ids are places in vocab, from <unk> 0 and </s> 2 to llo 11. Scores are logarithms, so those of a
// segmentation add up and the highest sum wins.
constexpr std::string_view UNIGRAM = R"({
  "normalizer": null,
  "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}}],
    "special_tokens": {"</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
  "model": {"type": "Unigram", "unk_id": 0, "vocab": [["<unk>", 0.0], ["<s>", 0.0], ["</s>", 0.0],
    ["\u2581hello", -1.0], ["\u2581world", -2.0], ["\u2581", -3.0], ["h", -5.0], ["e", -5.0], ["l", -5.0],
    ["o", -5.0], ["\u2581he", -4.0], ["llo", -4.5]]}
})";

TEST(UnigramTokenizer, PicksTheLikeliestSegmentationAfterMetaspace) {
  const Tokenizer tokenizer = load(std::string(UNIGRAM));
  EXPECT_EQ(ids_of(tokenizer, "hello world"), (std::vector<std::uint32_t>{3, 4, 2}));
  // "▁he" + "l" + "l" + "o" (-19) loses to "▁he" + "llo" (-8.5), which
  // loses to "▁hello" (-1).
  EXPECT_EQ(ids_of(tokenizer, "hello"), (std::vector<std::uint32_t>{3, 2}));
  // There is no entry for "▁hel": "▁he" + "l" (-4 - 5 = -9) beats the single characters (-3 - 5 -
  // 5 - 5 = -18).
  EXPECT_EQ(ids_of(tokenizer, "hel"), (std::vector<std::uint32_t>{10, 8, 2}));
  // A run of characters no piece covers is one unknown token.
  EXPECT_EQ(ids_of(tokenizer, "hexyz"), (std::vector<std::uint32_t>{10, 0, 2}));
}

// The fixture with added tokens: [SEP] and two raw special tokens where one
// begins the other, and a normalised single-word token.
std::string with_added_tokens(std::string definition, std::string_view added) {
  // The fixture has to hold this text as written, as replace throws when find gives npos.
  const std::string_view none = "\"added_tokens\": []";
  definition.replace(definition.find(none), none.size(), "\"added_tokens\": " + std::string(added));
  return definition;
}

constexpr std::uint32_t MASK = 900, M = 901, Q3 = 902;
constexpr std::string_view WORDPIECE_ADDED = R"([
  {"id": 3, "content": "[SEP]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
  {"id": 900, "content": "[MASK]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
  {"id": 901, "content": "[M]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
  {"id": 902, "content": "Q3", "single_word": true, "lstrip": false, "rstrip": false, "normalized": true, "special": false}])";

TEST(AddedTokens, AreMatchedAsWholeUnitsBeforeTheOrdinaryPieces) {
  // Gives the expected ids for the cases in which no added token may match.
  const Tokenizer plain = load(fixture_tokenizer());
  const Tokenizer tokenizer = load(with_added_tokens(fixture_tokenizer(), WORDPIECE_ADDED));
  struct Case {
    std::string text;
    std::vector<std::uint32_t> ids;  // empty: as the fixture without added tokens
  };
  // q3 matches as Q3 because the token's content is normalised as well as the text. The blanks
  // around [MASK] give no tokens, so the second case equals the first.
  const std::vector<Case> cases = {
      {"budget[MASK]planning", {CLS, BUDGET, MASK, PLANNING, SEP}},
      {"budget [MASK] planning", {CLS, BUDGET, MASK, PLANNING, SEP}},
      // Of two tokens starting at one place the longer wins; the shorter
      // still stands alone.
      {"[MASK][M]", {CLS, MASK, M, SEP}},
      {"[SEP]budget", {CLS, SEP, BUDGET, SEP}},
      // Raw tokens are matched as written, not after lower-casing.
      {"[mask] budget", {}},
      // A normalised token is found in the normalised text, as a word of
      // its own only.
      {"budget Q3", {CLS, BUDGET, Q3, SEP}},
      {"budget q3", {CLS, BUDGET, Q3, SEP}},
      {"budgetq3", {}},
      {"q3planning", {}},
      {"", {CLS, SEP}},
  };
  for (const Case& c : cases) {
    const auto expected = c.ids.empty() ? ids_of(plain, c.text) : c.ids;
    EXPECT_EQ(ids_of(tokenizer, c.text), expected) << c.text;
    // A reference that held one of these ids would hide a false match, so it is checked on its
    // own.
    if (c.ids.empty()) {
      for (const std::uint32_t added : {MASK, M, Q3}) {
        EXPECT_EQ(std::count(expected.begin(), expected.end(), added), 0) << c.text;
      }
    }
  }
  EXPECT_FALSE(Tokenizer::from_json(with_added_tokens(fixture_tokenizer(), R"([{"id": -1, "content": "x"}])")));
  EXPECT_FALSE(Tokenizer::from_json(with_added_tokens(fixture_tokenizer(), R"({"x": 1})")));
}

TEST(AddedTokens, TakeTheWhiteSpaceTheyStripAndCutMetaspacePieces) {
  std::string definition(UNIGRAM);
  const std::string_view no_normalizer = "\"normalizer\": null";
  // Neither token sets single_word or rstrip: a definition may leave such flags out.
  definition.replace(definition.find(no_normalizer), no_normalizer.size(),
                     R"("normalizer": null, "added_tokens": [
                        {"id": 20, "content": "<sep>", "lstrip": true, "normalized": false, "special": true},
                        {"id": 21, "content": "<x>", "normalized": false, "special": true}])");
  const Tokenizer tokenizer = load(definition);
  struct Case {
    std::string text;
    std::vector<std::uint32_t> ids;
  };
  // The text after an added token is marked anew, so world gives "▁world" (4) without a blank
  // before it. Two tokens side by side leave no empty piece between them.
  const std::vector<Case> cases = {
      {"hello<x>world", {3, 21, 4, 2}},
      // lstrip: the blank before <sep> goes with it.
      {"hello <sep>world", {3, 20, 4, 2}},
      // Without it the blank stays with "hello" as a piece of its own.
      {"hello <x>world", {3, 5, 21, 4, 2}},
      {"<x><x>", {21, 21, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_of(tokenizer, c.text), c.ids) << c.text;
}

TEST(SplitPreTokenizer, CutsByEachBehaviour) {
  using detail::SplitBehavior;
  struct Case {
    std::string behavior;
    bool invert;
    std::vector<std::string> pieces;
  };
  // The pieces are those of "a-b--c", whose double dash shows the difference: Isolated keeps the
  // two matches apart, Contiguous joins them. Merged with the previous text, the second dash has
  // none to join and stands alone; merged with the next, the first does. invert swaps the matches
  // and the text between them, so Removed then leaves the dashes.
  const std::vector<Case> cases = {
      {"Removed", false, {"a", "b", "c"}},
      {"Isolated", false, {"a", "-", "b", "-", "-", "c"}},
      {"MergedWithPrevious", false, {"a-", "b-", "-", "c"}},
      {"MergedWithNext", false, {"a", "-b", "-", "-c"}},
      {"Contiguous", false, {"a", "-", "b", "--", "c"}},
      {"Removed", true, {"-", "-", "-"}},
  };
  for (const Case& c : cases) {
    const std::string definition = R"({"type": "Split", "pattern": {"String": "-"}, "behavior": ")" + c.behavior +
                                   R"(", "invert": )" + (c.invert ? "true" : "false") + "}";
    auto value = json::parse(definition);
    ASSERT_TRUE(value.has_value());
    auto steps = detail::parse_pre_tokenizer(*value);
    ASSERT_TRUE(steps.has_value()) << steps.error();
    EXPECT_EQ(detail::pre_tokenize(*steps, "a-b--c"), c.pieces) << c.behavior << " invert " << c.invert;
  }
  // The raw string keeps both backslashes and JSON makes them one, giving \d+. A run of digits is
  // one match, so 12 stays together.
  auto regex = json::parse(R"({"type": "Split", "pattern": {"Regex": "\\d+"}, "behavior": "Isolated", "invert": false})");
  auto steps = detail::parse_pre_tokenizer(*regex);
  ASSERT_TRUE(steps.has_value());
  EXPECT_EQ(detail::pre_tokenize(*steps, "ab12c3"), (std::vector<std::string>{"ab", "12", "c", "3"}));
  auto white = json::parse(R"({"type": "WhitespaceSplit"})");
  // U+3000 counts as white space, a double blank leaves no empty piece, and punctuation stays with
  // its word. The literal is split so that b is not read into the hex escape.
  EXPECT_EQ(detail::pre_tokenize(*detail::parse_pre_tokenizer(*white), "a\xE3\x80\x80" "b  c!"),
            (std::vector<std::string>{"a", "b", "c!"}));
}

}  // namespace
}  // namespace tavik::embeddings
