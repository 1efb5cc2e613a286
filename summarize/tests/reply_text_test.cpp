// The cleaner and the list splitter of model reply texts.

#include "tavik/summarize/reply_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_text.h"

namespace tavik::summarize {
namespace {

using test_text::repeat;

struct CleanCase {
  std::string name;
  std::string text;
  std::string cleaned;
};

class CleanReplyText : public ::testing::TestWithParam<CleanCase> {};
TEST_P(CleanReplyText, GivesTheCleanText) { EXPECT_EQ(clean_reply_text(GetParam().text), GetParam().cleaned); }
// The order of the steps shows in the results. Tags go first, then entities are decoded, so
// brackets that come from entities stay. The ampersand is decoded before the others: &amp;lt;
// turns into &lt; and then into <, while &amp;amp; stops at &amp;. Trimming follows decoding,
// which lets &nbsp; at the ends disappear. The cut to 2000 comes last and counts characters, not
// bytes; 1999 letters and a space make 2000, so that final space is kept.
INSTANTIATE_TEST_SUITE_P(
    Cleaner, CleanReplyText,
    ::testing::Values(
        CleanCase{"MarkupRemoved", "<b>Ship</b> it <i class=\"x\">now</i>", "Ship it now"},
        CleanCase{"DoublyEscapedTagDecodedTwiceAfterMarkupRemoval", "&amp;lt;b&amp;gt;bold&amp;lt;/b&amp;gt;",
                  "<b>bold</b>"},
        CleanCase{"DoublyEscapedAmpersandDecodedOnce", "R&amp;amp;D", "R&amp;D"},
        CleanCase{"DecodedAngleBracketsStay", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>"},
        CleanCase{"EverySupportedEntity", "&amp; &lt; &gt; &quot; &#39; &apos; a&nbsp;b", "& < > \" ' ' a b"},
        CleanCase{"OtherEntitiesStay", "&#x27; &#60; &eacute; &#039;", "&#x27; &#60; &eacute; &#039;"},
        CleanCase{"NbspAtTheEndsTrimmedAway", "&nbsp;middle&nbsp;text&nbsp;", "middle text"},
        CleanCase{"UnclosedTagDropsTheRest", "keep this <and not this", "keep this"},
        CleanCase{"LoneClosingBracketGoes", "a > b", "a  b"},
        CleanCase{"UnicodeWhiteSpaceTrimmed", "\u3000\u00a0\t x \u2028\u205f", "x"},
        CleanCase{"EmptyStaysEmpty", "  <br/>  ", ""},
        CleanCase{"ExactlyTwoThousandStays", repeat("\u00e9", 2000), repeat("\u00e9", 2000)},
        CleanCase{"TwoThousandAndOneCutAtACharacter", repeat("\u20ac", 2001), repeat("\u20ac", 2000)},
        CleanCase{"CutRightAfterASpaceKeepsIt", repeat("a", 1999) + " b" + repeat("c", 10), repeat("a", 1999) + " "},
        CleanCase{"LengthCountedAfterTrimming", "  " + repeat("x", 2000) + "  ", repeat("x", 2000)}),
    [](const auto& info) { return info.param.name; });

// For StoredSummary neither tags, entities nor the 2000 character limit apply; 2500 letters come
// back whole.
TEST(CleanText, StoredTextIsOnlyTrimmed) {
  EXPECT_EQ(clean_text("  a < b &amp; <i>c</i>\n", TextOrigin::StoredSummary), "a < b &amp; <i>c</i>");
  EXPECT_EQ(clean_text(repeat("x", 2500), TextOrigin::StoredSummary), repeat("x", 2500));
  EXPECT_EQ(clean_text(" <i>c</i> ", TextOrigin::ModelReply), "c");
}

struct SplitCase {
  std::string name;
  std::string text;
  std::vector<std::string> items;
};

class SplitReplyItems : public ::testing::TestWithParam<SplitCase> {};
TEST_P(SplitReplyItems, GivesTheItems) { EXPECT_EQ(split_reply_items(GetParam().text), GetParam().items); }
// If the text has an opening item tag, only what the tags enclose is used; otherwise it is split
// into lines. Tags are looked for before entities are decoded, so an escaped item tag is ordinary
// text. Leading dashes, stars, bullets and spaces are stripped in any mix, but a tab ends the
// stripping: "\t- tabbed" keeps its dash, and the later trimming removes just the tab. Items that
// are empty after cleaning are dropped.
INSTANTIATE_TEST_SUITE_P(
    Splitter, SplitReplyItems,
    ::testing::Values(
        SplitCase{"WrappedItemsWithStrayText",
                  "intro <item>One</item> between <item id=\"2\">Two</item> tail",
                  {"One", "Two"}},
        SplitCase{"MissingClosingTagRunsToTheEnd", "<item>One</item><item>Two and\nmore", {"One", "Two and\nmore"}},
        SplitCase{"OpeningWithoutBracketGivesNothing", "<item no bracket", {}},
        SplitCase{"BlankAndMarkupOnlyItemsDropped", "<item>  </item><item><br></item><item>x</item>", {"x"}},
        SplitCase{"LongerTagNameCountsAsAnOpening", "<items>a</item>", {"a"}},
        SplitCase{"MarkupInsideAnItemRemoved", "<item><b>bold</b> text</item>", {"bold text"}},
        SplitCase{"EscapedItemTagIsText", "&lt;item&gt;x&lt;/item&gt;", {"<item>x</item>"}},
        SplitCase{"BulletsAndCrLfAndBlankLines", "- one\r\n\r\n* two\r\n\u2022 three\r\n", {"one", "two", "three"}},
        SplitCase{"NumberedLinesKeepTheirNumbers", "1. first\n2. second", {"1. first", "2. second"}},
        SplitCase{"TabStopsBulletRemoval", "\t- tabbed\n -*- mixed", {"- tabbed", "mixed"}},
        SplitCase{"LinesAreCleaned", "<b>a</b> &amp; b\n  ", {"a & b"}},
        SplitCase{"OneSentence", "  Just one.  ", {"Just one."}}, SplitCase{"Blank", " \u00a0 ", {}},
        SplitCase{"BareCarriageReturnIsNotALineBreak", "a\rb", {"a\rb"}}),
    [](const auto& info) { return info.param.name; });

// The origin changes the cleaning, not the splitting: bullets and line breaks are handled alike
// for both.
TEST(SplitReplyItems, StoredTextSplitsButKeepsItsCharacters) {
  EXPECT_EQ(split_reply_items("- a < b\n- c &amp; d", TextOrigin::StoredSummary),
            (std::vector<std::string>{"a < b", "c &amp; d"}));
  // Without an origin the text is treated as a model reply. The unclosed < drops the rest of its
  // line, leaving a; lines are split before cleaning, so the second item is unaffected.
  EXPECT_EQ(split_reply_items("- a < b\n- c &amp; d"), (std::vector<std::string>{"a", "c & d"}));
}

}  // namespace
}  // namespace tavik::summarize
