/*
 * Pins the text of the default theme file and the rule for which file names count as themes. The
 * theme text is a fixed header followed by one :root rule taken from a stylesheet, so the tests
 * split it at HEADER_BYTES and check each half. Name checks work on plain strings and touch no
 * files.
 */
#include "tavik/commands/css_themes.h"

#include <gtest/gtest.h>

namespace tavik::commands {
namespace {

// Counted in bytes, not characters: the dash and the arrow in the header take three bytes each in
// UTF-8.
constexpr std::size_t HEADER_BYTES = 325;

TEST(DefaultTheme, IsTheHeaderThenTheFirstRootRuleInsideTheComment) {
  const std::string text = default_theme_text("a{}\n:root {\n  --bg: #fff; /* page */\n}\n:root{--x:1}");
  EXPECT_EQ(text.substr(0, HEADER_BYTES).substr(HEADER_BYTES - 3), "/*\n");
  EXPECT_EQ(text.substr(HEADER_BYTES), ":root {\n  --bg: #fff; /* page */\n}\n*/\n");
  EXPECT_NE(text.find("Files in this folder load AFTER the built-in stylesheet \xE2\x80\x94 override\n"),
            std::string::npos);
  EXPECT_NE(text.find("in Settings \xE2\x86\x92 Display. */\n\n/*\n"), std::string::npos);
}

TEST(DefaultTheme, WithoutARootRuleShowsAnEmptyOne) {
  EXPECT_EQ(default_theme_text("body { }").substr(HEADER_BYTES), ":root {\n}\n*/\n");
  // A rule that is never closed counts as no rule, so its --a is not copied.
  EXPECT_EQ(default_theme_text(":root { --a: 1;").substr(HEADER_BYTES), ":root {\n}\n*/\n");
  EXPECT_EQ(default_theme_text("").size(), HEADER_BYTES + std::string(":root {\n}\n*/\n").size());
}

TEST(DefaultTheme, TheBuiltInStylesheetGivesTheLightDesignTokens) {
  const std::string text = default_theme_text(builtin_stylesheet());
  // An empty stylesheet would give the empty rule and fail the token checks below.
  if (builtin_stylesheet().empty()) GTEST_SKIP() << "built without the web UI";
  const std::string rule = text.substr(HEADER_BYTES);
  EXPECT_TRUE(rule.starts_with(":root {\n  color-scheme: light;")) << rule.substr(0, 80);
  for (const char* token : {"--bg:", "--gold:", "--font-ui:", "--space-48:", "--z-record:"}) {
    EXPECT_NE(rule.find(token), std::string::npos) << token;
  }
}

TEST(CssThemeName, IsTheStemOfALowerCaseCssName) {
  EXPECT_EQ(css_theme_name("dark.css"), "dark");
  // Just the last extension goes, so inner dots stay in the name.
  EXPECT_EQ(css_theme_name("a.b.css"), "a.b");
  EXPECT_EQ(css_theme_name(".css"), std::nullopt);
  EXPECT_EQ(css_theme_name("dark.CSS"), std::nullopt);
  EXPECT_EQ(css_theme_name("dark.css.txt"), std::nullopt);
  // A lone \xE9 byte is not valid UTF-8.
  EXPECT_EQ(css_theme_name("caf\xE9.css"), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands
