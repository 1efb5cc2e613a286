/*
 * Checks the text layer of calendar feed reading, from raw bytes to separate values. Folded lines
 * are joined first and then visited one by one; each content line splits into name, parameters and
 * value, and single parameters are looked up in the parameter text. The remaining tests cover
 * component markers, text escapes and BYDAY entries. Inputs that do not read are expected to give
 * an empty optional, so a test asserts the split result before using its fields.
 */
#include "tavik/integrations/calendar/ics_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::integrations {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  // Each view is copied into an owned string, so the returned lines do not depend on how long the
  // unfolded text lives.
  for_each_ics_line(unfold_ics_lines(text), [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

TEST(IcsTextTest, UnfoldingRemovesExactlyOneLeadingBlank) {
  EXPECT_EQ(lines_of("SUMMARY:Team\r\n sync\r\n"), std::vector<std::string>{"SUMMARY:Teamsync"});
  // Two blanks follow the break: the first marks the fold and goes, the second is content and
  // stays.
  EXPECT_EQ(lines_of("SUMMARY:Team\n  sync\n"), std::vector<std::string>{"SUMMARY:Team sync"});
  EXPECT_EQ(lines_of("A:1\r\nB:2\r\n"), lines_of("A:1\nB:2\n"));
  // A lone CR does not end a line, so this is one line; only the CR at its very end is dropped.
  EXPECT_EQ(lines_of("A:1\rB:2\r"), std::vector<std::string>{"A:1\rB:2"});
  // A fold inside a UTF-8 sequence joins the bytes again.
  EXPECT_EQ(lines_of("SUMMARY:Caf\xC3\r\n \xA9\r\n"), std::vector<std::string>{"SUMMARY:Caf\xC3\xA9"});
  // The first line has nothing before it to join, so its blank is kept.
  EXPECT_EQ(lines_of(" lead\n"), std::vector<std::string>{" lead"});
}

TEST(IcsTextTest, ContentLinesSplitAtTheFirstColonAndSemicolon) {
  const auto line = split_content_line("DTSTART;TZID=\"Europe/Paris\";VALUE=DATE-TIME:20240105T090000");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->name, "DTSTART");
  EXPECT_EQ(line->params, "TZID=\"Europe/Paris\";VALUE=DATE-TIME");
  EXPECT_EQ(line->value, "20240105T090000");
  // The parameter text still carries the quotes; the lookup strips them.
  EXPECT_EQ(find_tzid_param(line->params), "Europe/Paris");
  EXPECT_FALSE(split_content_line("no colon here"));
  // When a parameter is repeated, the last one wins.
  EXPECT_EQ(find_param("CN=\"A\";CN=B", "CN"), "B");
  EXPECT_FALSE(find_param("ROLE=CHAIR", "CN"));
}

// Exchange and Outlook quote zone names that hold ":", ";" and ",": the
// line is cut at the first ":" outside quotes, the parameters at ";"
// outside them.
TEST(IcsTextTest, QuotedParameterValuesKeepColonsSemicolonsAndCommas) {
  const auto line = split_content_line(
      "DTSTART;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\";VALUE=DATE-TIME:20240702T090000");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->name, "DTSTART");
  EXPECT_EQ(line->params, "TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\";VALUE=DATE-TIME");
  EXPECT_EQ(line->value, "20240702T090000");
  EXPECT_EQ(find_tzid_param(line->params), "(UTC+07:00) Bangkok, Hanoi, Jakarta");
  EXPECT_EQ(find_param(line->params, "VALUE"), "DATE-TIME");
  // The quoted name holds both separators, and the value has a colon of its own after the cut.
  const auto attendee = split_content_line("ATTENDEE;CN=\"Lee; Ann: PM\";ROLE=CHAIR:mailto:ann@example.test");
  ASSERT_TRUE(attendee);
  EXPECT_EQ(attendee->value, "mailto:ann@example.test");
  EXPECT_EQ(find_param(attendee->params, "CN"), "Lee; Ann: PM");
  EXPECT_EQ(find_param(attendee->params, "ROLE"), "CHAIR");
  // A value after the colon keeps its own quotes and colons.
  EXPECT_EQ(split_content_line("DESCRIPTION:say \"a:b\"")->value, "say \"a:b\"");
}

// Outlook writes the closing quote after the value:
// TZID="Zone:20200609T090000". A line with no ":" outside quotes has its
// value after the last ":", and the zone is the quoted text before it.
TEST(IcsTextTest, AValueInsideTheZoneQuotesIsReadAfterTheLastColon) {
  const auto line = split_content_line("DTSTART;TZID=\"W. Europe Standard Time:20200609T090000\"");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->name, "DTSTART");
  EXPECT_EQ(line->value, "20200609T090000");
  EXPECT_EQ(find_tzid_param(line->params), "W. Europe Standard Time");
  // Both colons lie inside the quotes. Cutting at the last leaves "+07:00" in the zone name, and
  // the stray closing quote is dropped from the value.
  const auto colons = split_content_line("DTEND;X-A=1;TZID=\"(UTC+07:00) Bangkok:20200609T100000Z\"");
  ASSERT_TRUE(colons);
  EXPECT_EQ(colons->value, "20200609T100000Z");
  EXPECT_EQ(find_tzid_param(colons->params), "(UTC+07:00) Bangkok");
  EXPECT_EQ(find_param(colons->params, "X-A"), "1");
  // An unclosed quote as well: the value follows the last colon.
  const auto open = split_content_line("X;P=\"open:value");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->value, "value");
  EXPECT_EQ(find_param(open->params, "P"), "open");
}

TEST(IcsTextTest, NamesCompareInAnyCase) {
  EXPECT_TRUE(is_component_marker("BEGIN:vEvent", "BEGIN", "VEVENT"));
  EXPECT_TRUE(is_component_marker("end:vevent", "END", "VEVENT"));
  // The value must match whole: a trailing blank, a longer name or a parameter on the line each
  // prevents a match.
  EXPECT_FALSE(is_component_marker("BEGIN:VEVENT ", "BEGIN", "VEVENT"));
  EXPECT_FALSE(is_component_marker("BEGIN:VEVENTS", "BEGIN", "VEVENT"));
  EXPECT_FALSE(is_component_marker("BEGIN;X=1:VEVENT", "BEGIN", "VEVENT"));
  EXPECT_TRUE(ics_name_is("dtStart", "DTSTART"));
  EXPECT_FALSE(ics_name_is("DTSTAR", "DTSTART"));
  EXPECT_EQ(find_tzid_param("tzid=Europe/Paris"), "Europe/Paris");
  EXPECT_EQ(find_param("cn=Ann;Cn=Bob", "CN"), "Bob");
  EXPECT_FALSE(find_param("CNX=Ann", "CN"));
}

TEST(IcsTextTest, UnescapesTheFourEscapes) {
  EXPECT_EQ(unescape_ics_text("a\\nb\\,c"), "a\nb,c");
  // An unknown escape keeps its backslash, as does a backslash that ends the text.
  EXPECT_EQ(unescape_ics_text("a\\x"), "a\\x");
  EXPECT_EQ(unescape_ics_text("end\\"), "end\\");
  // The input is the characters \;\\\N, three escapes in a row; a capital N also gives a newline.
  EXPECT_EQ(unescape_ics_text("\\;\\\\\\N"), ";\\\n");
}

TEST(IcsTextTest, BydayEntries) {
  struct Case {
    std::string_view text;
    // When false, the ordinal and weekday below are not compared.
    bool reads;
    std::int64_t ordinal;
    // Counted from Sunday as 0, so MO is 1 and TU is 2.
    int weekday;
  };
  // A missing ordinal reads as 1, and blanks around an entry are ignored, but a sign needs digits
  // after it.
  for (const Case& c : {Case{"SU", true, 1, 0}, Case{"-1SU", true, -1, 0}, Case{"+2MO", true, 2, 1},
                        Case{" 2TU ", true, 2, 2}, Case{"1SU,2SU", false, 0, 0}, Case{"-SU", false, 0, 0},
                        Case{"1XX", false, 0, 0}, Case{"", false, 0, 0}, Case{"-1su", true, -1, 0},
                        Case{"-9223372036854775808MO", true, INT64_MIN, 1}}) {
    const auto entry = parse_byday_entry(c.text);
    ASSERT_EQ(entry.has_value(), c.reads) << c.text;
    if (!entry) continue;
    EXPECT_EQ(entry->ordinal, c.ordinal) << c.text;
    EXPECT_EQ(entry->weekday, c.weekday) << c.text;
  }
  // Twenty digits exceed 64 bits: the result is empty, not clamped or wrapped.
  EXPECT_FALSE(parse_signed_decimal("99999999999999999999"));
  // The lowest value has a magnitude one above INT64_MAX, so reading the digits as a positive
  // number and then negating would overflow.
  EXPECT_EQ(parse_signed_decimal("-9223372036854775808"), INT64_MIN);
}

}  // namespace
}  // namespace tavik::integrations
