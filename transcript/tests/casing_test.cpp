// Live casing: a stray capital after an unfinished final is lowered,
// names, the pronoun I and words with other capitals are not.

#include "tavik/transcript/casing.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

// The state after one unfinished final.
CasingState after_unfinished(std::vector<std::string> hints = {}) {
  // The text has no closing punctuation, so the state now holds a previous final whose sentence is
  // still open. Only that effect matters here, hence the dropped result.
  CasingState state = new_casing_state(hints);
  (void)apply_casing(state, "we could meet on");
  return state;
}

TEST(ApplyCasing, NeverChangesTheFirstFinalOfATrack) {
  CasingState state = new_casing_state({});
  // Without a previous final nothing shows that the capital is stray, so it stays.
  EXPECT_EQ(apply_casing(state, "Tuesday works"), "Tuesday works");
  EXPECT_TRUE(state.has_previous);
  EXPECT_FALSE(state.previous_ended_sentence);
}

struct CaseAfterUnfinished {
  const char* text;
  const char* expected;
};

class AfterAnUnfinishedFinal : public ::testing::TestWithParam<CaseAfterUnfinished> {};

TEST_P(AfterAnUnfinishedFinal, LowersOnlyAStrayCapital) {
  // The hint is a whole phrase, not a list of names; the Alice and Jürgen cases below rely on its
  // single words being known.
  CasingState state = after_unfinished({"Standup with Alice and Jürgen"});
  EXPECT_EQ(apply_casing(state, GetParam().text), GetParam().expected);
}

// Bob is in no hint: what sets it apart from "Tuesday works" is the second Bob in mid-sentence.
// Leading blanks survive the lowering, a text that opens with a quotation mark keeps its capital,
// and 明天 has no case to change.
INSTANTIATE_TEST_SUITE_P(Cases, AfterAnUnfinishedFinal,
                         ::testing::Values(CaseAfterUnfinished{"Tuesday works", "tuesday works"},
                                           CaseAfterUnfinished{"I think so", "I think so"},
                                           CaseAfterUnfinished{"I'm late", "I'm late"},
                                           CaseAfterUnfinished{"NASA said so", "NASA said so"},
                                           CaseAfterUnfinished{"McDonald's is open", "McDonald's is open"},
                                           CaseAfterUnfinished{"Alice, you there", "Alice, you there"},
                                           CaseAfterUnfinished{"Jürgen agreed", "Jürgen agreed"},
                                           CaseAfterUnfinished{"Bob told Bob", "Bob told Bob"},
                                           CaseAfterUnfinished{"  Then we left", "  then we left"},
                                           CaseAfterUnfinished{"Über alles", "über alles"},
                                           CaseAfterUnfinished{"Σήμερα το απόγευμα", "σήμερα το απόγευμα"},
                                           CaseAfterUnfinished{"Завтра утром", "завтра утром"},
                                           CaseAfterUnfinished{"明天", "明天"},
                                           CaseAfterUnfinished{"\"Quoted\" start", "\"Quoted\" start"},
                                           CaseAfterUnfinished{"", ""}, CaseAfterUnfinished{"   ", "   "}));

TEST(ApplyCasing, KeepsTheNextFinalAfterASentenceEnd) {
  // A full stop still counts when a closing quotation mark follows it, and a colon or an ellipsis
  // also lets the next final keep its capital.
  for (const char* previous : {"on Friday.", "really?", "he said \u201Cyes.\u201D", "as follows:", "and then\u2026"}) {
    CasingState state = new_casing_state({});
    (void)apply_casing(state, previous);
    EXPECT_EQ(apply_casing(state, "Tuesday works"), "Tuesday works") << previous;
  }
}

TEST(ApplyCasing, LearnsNamesWrittenWithACapitalInMidSentence) {
  CasingState state = new_casing_state({});
  (void)apply_casing(state, "we met Alice today and");
  // The state was built without hints, so Alice can only be known from the final before.
  EXPECT_EQ(apply_casing(state, "Alice, you there"), "Alice, you there");
  EXPECT_TRUE(state.known_words.contains("Alice"));
  // After a sentence end a capital teaches nothing.
  (void)apply_casing(state, "Done. Then we left and");
  EXPECT_FALSE(state.known_words.contains("Then"));
}

TEST(ApplyCasing, ABlankTextLeavesTheStateAsItWas) {
  CasingState state = new_casing_state({});
  (void)apply_casing(state, "It ended.");
  // The blank text comes back unchanged and must not clear the sentence end left by "It ended.",
  // or the next final would lose its capital.
  EXPECT_EQ(apply_casing(state, " \t"), " \t");
  EXPECT_TRUE(state.previous_ended_sentence);
}

TEST(CasingKey, KeepsApostrophesAndCase) {
  // Quotation marks and the comma are cut from the ends while the inner apostrophe stays; a word
  // of punctuation alone leaves an empty key.
  EXPECT_EQ(casing_key("\u201CAlice's,\u201D"), "Alice's");
  EXPECT_EQ(casing_key("--"), "");
  EXPECT_TRUE(is_pronoun_i("I,"));
  EXPECT_TRUE(is_pronoun_i("I've"));
  // A trailing comma is tolerated after the pronoun, but a leading bracket is not skipped.
  EXPECT_FALSE(is_pronoun_i("(I"));
  EXPECT_FALSE(is_pronoun_i("It"));
}

}  // namespace
}  // namespace tavik::transcript
