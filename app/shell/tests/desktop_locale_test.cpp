// The shell's locale on a desktop in another language: GTK's own texts and
// the desktop's letters stay the desktop's, numbers printed and read by the
// process's libraries keep the C form, and GTK's start changes neither.

#include "tavik/shell/desktop_locale.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <memory>

#include "tavik/testing/child_test.h"
#include "tavik/testing/desktop_locale.h"

namespace tavik::shell {
namespace {

constexpr const char* CHILD_VARIABLE = "TAVIK_TEST_DESKTOP_LOCALE";

// Runs one test of this binary in a child whose CHILD_VARIABLE is `value`;
// whether it passed.
::testing::AssertionResult child_passes(const char* test, const std::string& value) {
  const pid_t child = tavik::testing::spawn_child_test(test, {std::string(CHILD_VARIABLE) + "=" + value});
  int status = 0;
  if (child <= 0 || ::waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "no child";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << value << ": the child's own output shows which check failed";
}

// The child's part: GTK's start cannot be undone in a process, so each
// desktop gets a process of its own.
TEST(DesktopLocale, Child) {
  const char* name = std::getenv(CHILD_VARIABLE);
  if (name == nullptr) GTEST_SKIP() << "runs as the child of DesktopLocale.OnEveryDesktop";
  tavik::testing::ScopedDesktopLocale desktop(name);
  ASSERT_EQ(desktop.failure(), "");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");

  EXPECT_EQ(adopt_desktop_locale(), std::nullopt);
  // With no display GTK's start fails, after the point where it would set
  // the locale from the desktop again.
  EXPECT_FALSE(gtk_init_check(nullptr, nullptr));

  const std::unique_ptr<char, decltype(&g_free)> printed(g_strdup_printf("%.2f %g", 0.5, 1.25), &g_free);
  EXPECT_STREQ(printed.get(), "0.50 1.25");
  char* end = nullptr;
  EXPECT_EQ(std::strtod("0.25 s", &end), 0.25);
  EXPECT_STREQ(end, " s");
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), name);
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), name);
  EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), name);
  // GTK's own words in the desktop's language: its Cancel button.
  EXPECT_STRNE(g_dgettext("gtk30", "_Cancel"), "_Cancel");
}

TEST(DesktopLocale, OnEveryDesktop) {
  if (std::getenv(CHILD_VARIABLE) != nullptr) GTEST_SKIP();
  for (const char* name : tavik::testing::DESKTOP_LOCALES) EXPECT_TRUE(child_passes("DesktopLocale.Child", name));
}

// A desktop whose locale the C library does not have: the process stays in
// the C locale, as GTK would leave it, and the log is told why.
TEST(DesktopLocale, MissingChild) {
  if (std::getenv(CHILD_VARIABLE) == nullptr) GTEST_SKIP() << "runs as the child of DesktopLocale.MissingOne";
  ::setenv("LOCPATH", "/nonexistent", 1);
  ::setenv("LC_ALL", "xx_YY.UTF-8", 1);
  EXPECT_EQ(adopt_desktop_locale(),
            "the desktop's locale (LC_ALL=xx_YY.UTF-8) is not installed here; GTK's own texts are in English");
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

TEST(DesktopLocale, MissingOne) {
  if (std::getenv(CHILD_VARIABLE) != nullptr) GTEST_SKIP();
  EXPECT_TRUE(child_passes("DesktopLocale.MissingChild", "xx_YY.UTF-8"));
}

}  // namespace
}  // namespace tavik::shell
