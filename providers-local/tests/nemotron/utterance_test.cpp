// The live session's utterances: words gather until a pause completes the
// utterance, and an utterance left idle for 2 s of stream time is completed
// at the next turn.

#include <gtest/gtest.h>

#include "nemotron/utterance_builder.h"
#include "nemotron/word_marker.h"

namespace tavik::providers_local::nemotron {
namespace {

using test_text::M;

// Words are added through tokens; a word is finished by the next word start.
Utterances add_words(UtteranceBuilder& builder, const std::vector<TimedWord>& words) {
  Utterances completed;
  for (const auto& word : words) {
    // One token per 80 ms; a word longer than that gets continuation pieces.
    std::vector<NemotronToken> tokens = {{M + word.text, word.start_ms}};
    for (std::int64_t t = word.start_ms + 80; t < word.end_ms; t += 80) tokens.push_back({"", t});
    for (auto& utterance : utterance_add_tokens(builder, tokens)) completed.push_back(std::move(utterance));
  }
  for (auto& utterance : utterance_flush_pending(builder)) completed.push_back(std::move(utterance));
  return completed;
}

TEST(NemotronUtterances, APauseOfTwoSecondsCompletesTheUtterance) {
  UtteranceBuilder apart;
  const Utterances split = add_words(apart, {{"one", 0, 480}, {"two", 2480, 2960}});
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0], (std::vector<TimedWord>{{"one", 0, 480}}));
  EXPECT_EQ(apart.current, (std::vector<TimedWord>{{"two", 2480, 2960}}));

  UtteranceBuilder close;
  EXPECT_TRUE(add_words(close, {{"one", 0, 480}, {"two", 2479, 2959}}).empty());
  EXPECT_EQ(close.current.size(), 2u);
}

TEST(NemotronUtterances, ALongUtteranceCompletesAtAShortPause) {
  const auto completed_at = [](std::int64_t gap_ms) {
    UtteranceBuilder builder;
    builder.current = {{"a", 0, 80}, {"b", 11920, 12000}};
    return add_words(builder, {{"c", 12000 + gap_ms, 12080 + gap_ms}}).size();
  };
  EXPECT_EQ(completed_at(250), 1u);
  EXPECT_EQ(completed_at(249), 0u);
}

TEST(NemotronUtterances, IdleTimeCompletesTheUtteranceAndCommitsThePendingWord) {
  UtteranceBuilder builder;
  utterance_add_tokens(builder, {{M + "hi", 0}, {M + "there", 80}});
  EXPECT_EQ(builder.current.size(), 1u);
  ASSERT_TRUE(builder.pending);
  EXPECT_EQ(utterance_current_words(builder).size(), 2u) << "the interim shows the pending word";

  // 1999 ms after the pending word's end nothing happens; at 2000 ms it is
  // committed and the utterance completes.
  EXPECT_TRUE(utterance_close_idle(builder, 160 + 1999, false).empty());
  const Utterances completed = utterance_close_idle(builder, 160 + 2000, false);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0], (std::vector<TimedWord>{{"hi", 0, 80}, {"there", 80, 160}}));
  EXPECT_TRUE(builder.current.empty());
  EXPECT_FALSE(builder.pending);
}

TEST(NemotronUtterances, APendingWordAfterALongPauseCompletesTheUtteranceBeforeIt) {
  UtteranceBuilder builder;
  builder.current = {{"old", 0, 80}};
  utterance_add_tokens(builder, {{M + "new", 3000}});
  const Utterances completed = utterance_close_idle(builder, 3100, false);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0][0].text, "old");
  EXPECT_TRUE(builder.current.empty());
  ASSERT_TRUE(builder.pending) << "the new word is still being built";
}

// A filler (or a bare word start) that ends a turn is never committed; the
// next turn, seconds later, may begin with a continuation piece. Dropped once
// idle, it cannot lend that piece its start: the next turn's words start
// where they were said, in an utterance of their own.
TEST(NemotronUtterances, AFillerLeftPendingOverAPauseIsDroppedNotJoinedToTheNextTurn) {
  for (const std::string& ended_by : {M + "um", M}) {
    SCOPED_TRACE("the turn ends with \"" + ended_by + "\"");
    UtteranceBuilder builder;
    utterance_add_tokens(builder, {{M + "last", 0}, {ended_by, 80}});
    const Utterances idle = utterance_close_idle(builder, 160 + 2000, false);
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0], (std::vector<TimedWord>{{"last", 0, 80}}));
    EXPECT_FALSE(builder.pending);

    utterance_add_tokens(builder, {{"ick", 19000}, {M + "the", 19080}});
    const Utterances ended = utterance_close_idle(builder, 19160, true);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], (std::vector<TimedWord>{{"ick", 19000, 19080}, {"the", 19080, 19160}}));
  }
}

// A turn that catches up decodes several windows at once: the pause and the
// next speech reach the builder in one list, with no idle check between.
TEST(NemotronUtterances, AFillerBeforeAPauseInOneTurnIsNotJoinedToTheSpeechAfterIt) {
  UtteranceBuilder builder;
  Utterances utterances =
      utterance_add_tokens(builder, {{M + "last", 0}, {M + "um", 80}, {"ick", 19000}, {M + "the", 19080}});
  for (auto& utterance : utterance_close_idle(builder, 19160, true)) utterances.push_back(std::move(utterance));
  EXPECT_EQ(utterances, (Utterances{{{"last", 0, 80}}, {{"ick", 19000, 19080}, {"the", 19080, 19160}}}));
}

TEST(NemotronUtterances, AFillerIsKeptPendingWhileItsWordMayGoOn) {
  UtteranceBuilder builder;
  utterance_add_tokens(builder, {{M + "um", 0}});
  EXPECT_TRUE(utterance_close_idle(builder, 80 + 1999, false).empty());
  ASSERT_TRUE(builder.pending) << "a piece may still turn it into a word";
  utterance_add_tokens(builder, {{"brella", 2000}});
  EXPECT_EQ(utterance_current_words(builder), (std::vector<TimedWord>{{"umbrella", 0, 2080}}));
}

TEST(NemotronUtterances, TheEndCompletesEverythingAndDropsFillers) {
  UtteranceBuilder builder;
  utterance_add_tokens(builder, {{M + "yes", 0}, {M + "hmm", 80}});
  EXPECT_EQ(utterance_current_words(builder), (std::vector<TimedWord>{{"yes", 0, 80}})) << "fillers never show";
  const Utterances completed = utterance_close_idle(builder, 160, true);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0], (std::vector<TimedWord>{{"yes", 0, 80}}));
  EXPECT_FALSE(builder.pending);
  EXPECT_TRUE(utterance_current_words(builder).empty());
}

}  // namespace
}  // namespace tavik::providers_local::nemotron
