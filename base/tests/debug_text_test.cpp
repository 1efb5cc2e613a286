#include "tavik/base/debug_text.h"

#include <gtest/gtest.h>

namespace tavik::base {
namespace {

TEST(DebugQuote, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(debug_quote("plain"), "\"plain\"");
  EXPECT_EQ(debug_quote("say \"hi\""), R"("say \"hi\"")");
  EXPECT_EQ(debug_quote("C:\\x"), R"("C:\\x")");
  EXPECT_EQ(debug_quote("a\nb\tc"), R"("a\nb\tc")");
  EXPECT_EQ(debug_quote("\x1b"), R"("\u{1b}")");
  EXPECT_EQ(debug_quote("B\xC3\xBCro"), "\"B\xC3\xBCro\"");
}

TEST(DebugQuote, EscapesInvisibleCharactersAndKeepsPrintableOnes) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  const Case cases[] = {
      {"a\xC2\x85"
       "b",
       R"("a\u{85}b")"},                          // next line, a C1 control
      {"\xC2\x80\xC2\x9F", R"("\u{80}\u{9f}")"},  // both ends of the C1 range
      {"\xC2\xA0", "\"\xC2\xA0\""},               // no-break space prints
      {"soft\xC2\xADhyphen", R"("soft\u{ad}hyphen")"},
      {"x\xE2\x80\x8By", R"("x\u{200b}y")"},  // zero-width space
      {"\xE2\x80\xAE"
       "evil",
       R"("\u{202e}evil")"},  // right-to-left override
      {"\xEF\xBB\xBF"
       "bom",
       R"("\u{feff}bom")"},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},          // euro sign prints
      {"\xF0\x9F\x8E\x99", "\"\xF0\x9F\x8E\x99\""},  // four-byte forms print
      {"\xC2", "\"\xC2\""},                          // a cut sequence stands as it is
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.quoted;
}

TEST(DebugList, QuotesEachEntryBetweenBrackets) {
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"tags.json"}), R"(["tags.json"])");
  EXPECT_EQ(debug_list({"a\"b", "c\nd"}), R"(["a\"b", "c\nd"])");
}

}  // namespace
}  // namespace tavik::base
