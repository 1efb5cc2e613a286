/*
 * Pins the built-in summary styles: their ids, names, output shapes, order and rough length, and
 * the phrases their directives must contain. The tests fetch the list through
 * builtin_style_prompts() and address styles by position, so reordering the list breaks more than
 * the order test. Phrases are matched as exact substrings, which means that rewording a directive
 * can fail a test even when its meaning is kept.
 */
#include "tavik/summarize/builtin_style_prompts.h"

#include <gtest/gtest.h>

namespace tavik::summarize {
namespace {

struct Expected {
  std::string id;
  std::string name;
  OutputShape output;
  std::size_t about_chars;
};

// Order matters: entry i is compared with prompt i, and the coaching test below relies on the last
// three being at indexes 3 to 5.
const std::vector<Expected> SIX = {
    {"builtin:tavik", "Tavik Summarizer", OutputShape::Classic, 1200},
    {"builtin:zoom", "Zoom-style Meeting Notes", OutputShape::Sectioned, 300},
    {"builtin:otter", "Otter-style Meeting Notes", OutputShape::Sectioned, 440},
    {"builtin:pm", "Project Manager coaching", OutputShape::Sectioned, 920},
    {"builtin:consultant", "Management Consultant coaching", OutputShape::Sectioned, 1000},
    {"builtin:teamlead", "Team Lead coaching", OutputShape::Sectioned, 920},
};

TEST(BuiltinStylePrompts, AreTheSixStylesInOrder) {
  const std::vector<StylePrompt> prompts = builtin_style_prompts();
  // Stops the test on a different count, since the loop indexes both lists with the same i.
  ASSERT_EQ(prompts.size(), SIX.size());
  for (std::size_t i = 0; i < SIX.size(); ++i) {
    SCOPED_TRACE(SIX[i].id);
    EXPECT_EQ(prompts[i].id, SIX[i].id);
    EXPECT_EQ(prompts[i].name, SIX[i].name);
    EXPECT_EQ(prompts[i].output, SIX[i].output);
    EXPECT_TRUE(prompts[i].builtin);
    // The directive's size is in bytes, so a character outside ASCII counts more than once. For
    // 1200 the tolerance is 240, which accepts 960 to 1440, both ends included.
    EXPECT_TRUE(prompts[i].id.starts_with("builtin:"));
    // Within a fifth of the intended length.
    EXPECT_NEAR(static_cast<double>(prompts[i].directive_md.size()), static_cast<double>(SIX[i].about_chars),
                SIX[i].about_chars / 5.0);
  }
  EXPECT_EQ(prompts.front().id, DEFAULT_STYLE_PROMPT_ID);
}

TEST(BuiltinStylePrompts, EveryCallGivesFreshEqualCopies) {
  std::vector<StylePrompt> first = builtin_style_prompts();
  const std::vector<StylePrompt> second = builtin_style_prompts();
  EXPECT_EQ(first, second);
  // Changes the first list in both content and length; a new call must still equal the untouched
  // second list, which shows that callers cannot alter what later calls return.
  first[0].directive_md = "changed";
  first.pop_back();
  EXPECT_EQ(builtin_style_prompts(), second);
}

TEST(BuiltinStylePrompts, TheStandardSummaryStatesItsRules) {
  const std::string& directive = builtin_style_prompts().front().directive_md;
  EXPECT_EQ(directive.find('\n'), std::string::npos) << "one paragraph";
  for (const std::string_view rule :
       {"TL;DR as one to three tight sentences", "as \"you\"", "owner", "due date", "decisions actually made",
        "open questions", "key topics", "names, dates and numbers", "emotions or sentiment",
        "Leave a section empty", "local microphone", "computer's audio", "near-duplicates",
        "never counts as agreement", "repeat a word or phrase"}) {
    EXPECT_NE(directive.find(rule), std::string::npos) << rule;
  }
}

TEST(BuiltinStylePrompts, CoachingStylesShareTheirAssessmentAndNameTheirRole) {
  const std::vector<StylePrompt> prompts = builtin_style_prompts();
  const std::string& pm = prompts[3].directive_md;
  // Everything before the first blank line is the shared assessment. It is cut from the Project
  // Manager style and then required word for word at the start of the other two.
  const std::string assessment = pm.substr(0, pm.find("\n\n"));
  EXPECT_NE(assessment.find("\"(self)\""), std::string::npos);
  EXPECT_NE(assessment.find("\"Strengths\""), std::string::npos);
  EXPECT_NE(assessment.find("\"Improvements\""), std::string::npos);
  EXPECT_NE(assessment.find("No action items"), std::string::npos);
  EXPECT_NE(assessment.find("No time stamps"), std::string::npos);
  const std::vector<std::pair<std::size_t, std::string>> roles = {
      {3, "Project Manager"}, {4, "Management Consultant"}, {5, "Team Lead"}};
  for (const auto& [index, role] : roles) {
    EXPECT_TRUE(prompts[index].directive_md.starts_with(assessment + "\n\nCoach for " + role + " voice. "))
        << prompts[index].directive_md;
    // The search starts after the first paragraph break (2 bytes), so a hit would mean a third
    // paragraph.
    EXPECT_EQ(prompts[index].directive_md.find("\n\n", assessment.size() + 2), std::string::npos) << "two paragraphs";
    for (const std::string_view part : {"Reference frameworks:", "Strength signals:", "Improvement signals:"}) {
      EXPECT_NE(prompts[index].directive_md.find(part), std::string::npos) << role << ": " << part;
    }
  }
  EXPECT_NE(prompts[3].directive_md.find("clear status (RAG)"), std::string::npos);
  EXPECT_NE(prompts[4].directive_md.find("\"three considerations\""), std::string::npos);
  EXPECT_NE(prompts[5].directive_md.find("\"What have you tried?\""), std::string::npos);
}

}  // namespace
}  // namespace tavik::summarize
