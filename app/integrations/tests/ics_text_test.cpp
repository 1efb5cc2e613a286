#include "tavik/integrations/calendar/ics_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::integrations {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for_each_ics_line(unfold_ics_lines(text), [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

TEST(IcsTextTest, UnfoldingRemovesExactlyOneLeadingBlank) {
  EXPECT_EQ(lines_of("SUMMARY:Team\r\n sync\r\n"), std::vector<std::string>{"SUMMARY:Teamsync"});
  EXPECT_EQ(lines_of("SUMMARY:Team\n  sync\n"), std::vector<std::string>{"SUMMARY:Team sync"});
  EXPECT_EQ(lines_of("A:1\r\nB:2\r\n"), lines_of("A:1\nB:2\n"));
  EXPECT_EQ(lines_of("A:1\rB:2\r"), std::vector<std::string>{"A:1\rB:2"});
  // A fold inside a UTF-8 sequence joins the bytes again.
  EXPECT_EQ(lines_of("SUMMARY:Caf\xC3\r\n \xA9\r\n"), std::vector<std::string>{"SUMMARY:Caf\xC3\xA9"});
  EXPECT_EQ(lines_of(" lead\n"), std::vector<std::string>{" lead"});
}

TEST(IcsTextTest, ContentLinesSplitAtTheFirstColonAndSemicolon) {
  const auto line = split_content_line("DTSTART;TZID=\"Europe/Paris\";VALUE=DATE-TIME:20240105T090000");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->name, "DTSTART");
  EXPECT_EQ(line->params, "TZID=\"Europe/Paris\";VALUE=DATE-TIME");
  EXPECT_EQ(line->value, "20240105T090000");
  EXPECT_EQ(find_tzid_param(line->params), "Europe/Paris");
  EXPECT_FALSE(split_content_line("no colon here"));
  EXPECT_EQ(find_param("CN=\"A\";CN=B", "CN="), "B");
  EXPECT_FALSE(find_param("ROLE=CHAIR", "CN="));
}

TEST(IcsTextTest, UnescapesTheFourEscapes) {
  EXPECT_EQ(unescape_ics_text("a\\nb\\,c"), "a\nb,c");
  EXPECT_EQ(unescape_ics_text("a\\x"), "a\\x");
  EXPECT_EQ(unescape_ics_text("end\\"), "end\\");
  EXPECT_EQ(unescape_ics_text("\\;\\\\\\N"), ";\\\n");
}

TEST(IcsTextTest, BydayEntries) {
  struct Case {
    std::string_view text;
    bool reads;
    std::int64_t ordinal;
    int weekday;
  };
  for (const Case& c : {Case{"SU", true, 1, 0}, Case{"-1SU", true, -1, 0}, Case{"+2MO", true, 2, 1},
                        Case{" 2TU ", true, 2, 2}, Case{"1SU,2SU", false, 0, 0}, Case{"-SU", false, 0, 0},
                        Case{"1XX", false, 0, 0}, Case{"", false, 0, 0}}) {
    const auto entry = parse_byday_entry(c.text);
    ASSERT_EQ(entry.has_value(), c.reads) << c.text;
    if (!entry) continue;
    EXPECT_EQ(entry->ordinal, c.ordinal) << c.text;
    EXPECT_EQ(entry->weekday, c.weekday) << c.text;
  }
  EXPECT_FALSE(parse_signed_decimal("99999999999999999999"));
  EXPECT_EQ(parse_signed_decimal("-9223372036854775808"), INT64_MIN);
}

}  // namespace
}  // namespace tavik::integrations
