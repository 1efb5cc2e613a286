// Cutting a history file into lines.

#include "tavik/commands/history_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::commands {
namespace {

// One input and the lines it must give. The name becomes part of the test name, so it must be
// unique and made of letters, digits or underscores.
struct LinesCase {
  std::string name;
  std::string text;
  std::vector<std::string> lines;
};

class CursorLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(CursorLines, AreCutAtLineFeeds) {
  HistoryCursor cursor(GetParam().text);
  std::vector<std::string> lines;
  while (const auto line = cursor.next_line()) lines.emplace_back(*line);
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_TRUE(cursor.finished);
  // The cursor must use up the whole text, including a final line feed that starts no further
  // line.
  EXPECT_EQ(cursor.position, GetParam().text.size());
  // Once the end has been returned, it stays the end.
  EXPECT_FALSE(cursor.next_line());
  EXPECT_FALSE(cursor.next_line());
}

// A line feed ends a line rather than separating two: "a\n" gives one line, and "\n" gives one
// empty line. One carriage return goes with the feed after it, so "a\r\r\nb" gives "a\r" and "b",
// while "b\r" at the end of the text has no feed and keeps its own.
INSTANTIATE_TEST_SUITE_P(HistoryCursor, CursorLines,
                         ::testing::Values(LinesCase{"Empty", "", {}}, LinesCase{"OneLineNoFeed", "a", {"a"}},
                                           LinesCase{"OneLineWithFeed", "a\n", {"a"}},
                                           LinesCase{"OnlyAFeed", "\n", {""}},
                                           LinesCase{"LastLineWithoutFeed", "a\nb", {"a", "b"}},
                                           LinesCase{"BlankLinesKept", "a\n\n\nb\n", {"a", "", "", "b"}},
                                           LinesCase{"CarriageReturnsBeforeFeeds", "a\r\nb\r\n", {"a", "b"}},
                                           LinesCase{"OnlyOneCarriageReturnRemoved", "a\r\r\nb", {"a\r", "b"}},
                                           LinesCase{"LoneCarriageReturnAtTheEndStays", "a\nb\r", {"a", "b\r"}},
                                           LinesCase{"CarriageReturnInsideALine", "a\rb\n", {"a\rb"}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::commands
