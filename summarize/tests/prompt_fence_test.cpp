/*
 * Tests escape_fence_tags, which turns the angle brackets of tags with certain names into &lt; and
 * &gt; and leaves other text alone. A table of input and expected output sets the limits of what
 * counts as such a tag. A last test checks how much the text grows and that escaping twice changes
 * nothing more.
 */
#include "tavik/summarize/prompt_fence.h"

#include <gtest/gtest.h>

namespace tavik::summarize {
namespace {

// The name also becomes the test's name in gtest, so it must be unique and made of letters and
// digits, without spaces or dashes.
struct FenceCase {
  std::string name;
  std::string text;
  std::string escaped;
};

class FenceTags : public ::testing::TestWithParam<FenceCase> {};

TEST_P(FenceTags, LoseOnlyTheirAngleBrackets) { EXPECT_EQ(escape_fence_tags(GetParam().text), GetParam().escaped); }

// A tag needs a closing bracket before the next opening one, so "<transcript <b>x</b>>" stays. The
// name must end where a word ends: "<transcript-x>" is escaped, but "<user_notes2>" and
// "<excerpt_2>" are not. One slash may come first, not two.
INSTANTIATE_TEST_SUITE_P(
    Cases, FenceTags,
    ::testing::Values(
        FenceCase{"Empty", "", ""},
        FenceCase{"NoTags", "plain words, 3 < 4 and 5 > 2", "plain words, 3 < 4 and 5 > 2"},
        FenceCase{"OpenAndClose", "<transcript>\nhi\n</transcript>", "&lt;transcript&gt;\nhi\n&lt;/transcript&gt;"},
        FenceCase{"OtherTagsStay", "<b>bold</b> <br/>", "<b>bold</b> <br/>"},
        FenceCase{"UnclosedAtTheEnd", "text <transcript", "text <transcript"},
        FenceCase{"NameAtTheVeryEnd", "<user_notes", "<user_notes"},
        FenceCase{"TwoLessThanSigns", "<<transcript>", "<&lt;transcript&gt;"},
        FenceCase{"AnotherTagBeforeTheClose", "<transcript <b>x</b>>", "<transcript <b>x</b>>"},
        FenceCase{"CapitalsAndSpaces", "< / TRANSCRIPT >", "&lt; / TRANSCRIPT &gt;"},
        FenceCase{"WhiteSpaceKinds", "<\t\n\f\rQuestion\r>", "&lt;\t\n\f\rQuestion\r&gt;"},
        FenceCase{"VerticalTabIsNoSpace", "<\vtranscript>", "<\vtranscript>"},
        FenceCase{"Attributes", "<excerpt id=\"2\" from=a&b>", "&lt;excerpt id=\"2\" from=a&b&gt;"},
        FenceCase{"NameThenDash", "<transcript-x>", "&lt;transcript-x&gt;"},
        FenceCase{"SelfClosing", "<style_directive/>", "&lt;style_directive/&gt;"},
        FenceCase{"EveryName",
                  "<excerpt><question><transcript><user_notes><tag_directives><style_directive><meeting_metadata><segments>",
                  "&lt;excerpt&gt;&lt;question&gt;&lt;transcript&gt;&lt;user_notes&gt;&lt;tag_directives&gt;&lt;style_"
                  "directive&gt;&lt;meeting_metadata&gt;&lt;segments&gt;"},
        FenceCase{"LongerNamesStay", "<user_notes2> <transcripts> <excerpt_2>", "<user_notes2> <transcripts> <excerpt_2>"},
        FenceCase{"TwoSlashes", "<//transcript>", "<//transcript>"},
        FenceCase{"EmptyBrackets", "<> </>", "<> </>"},
        FenceCase{"AlreadyEscaped", "&lt;transcript&gt; &amp;", "&lt;transcript&gt; &amp;"},
        FenceCase{"UnicodeAround", "Zoë said «<segments>» ✓", "Zoë said «&lt;segments&gt;» ✓"},
        FenceCase{"ClosingSpansLines", "</meeting_metadata\n\n>", "&lt;/meeting_metadata\n\n&gt;"}),
    [](const auto& info) { return info.param.name; });

TEST(FenceTags, NeverShortenTheText) {
  const std::string text = "a <transcript> b </segments> c <x> d";
  const std::string escaped = escape_fence_tags(text);
  // Each bracket grows from one byte to four, so a tag adds 2 * 3 = 6 bytes. Two tags match and
  // "<x>" doesn't, which takes the text from 36 to 48 bytes.
  EXPECT_EQ(escaped.size(), text.size() + 2 * 6);
  // This holds because "&" is left alone; escaping it as well would change the text again on each
  // pass.
  EXPECT_EQ(escape_fence_tags(escaped), escaped) << "an escaped text escapes to itself";
}

}  // namespace
}  // namespace tavik::summarize
