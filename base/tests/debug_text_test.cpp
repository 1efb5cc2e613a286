#include <gtest/gtest.h>

#include "tavik/base/debug_text.h"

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

}  // namespace
}  // namespace tavik::base
