#include "tavik/base/c_locale.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <thread>

#include "tavik/testing/desktop_locale.h"

namespace tavik::base {
namespace {

// On a Turkish desktop 'I' lowers to itself (UTF-8) or to 0xFD (ISO-8859-9);
// the guard gives its thread the C locale's 'i' and then hands the desktop's
// back, and another thread keeps the desktop's throughout.
TEST(CLocaleOnThisThread, GivesThisThreadTheCLocaleUntilItEnds) {
  for (const char* name : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9"}) {
    testing::ScopedDesktopLocale desktop(name);
    ASSERT_EQ(desktop.failure(), "");
    const int desktop_lower = std::tolower('I');
    ASSERT_NE(desktop_lower, 'i') << name;
    {
      const CLocaleOnThisThread c_locale;
      EXPECT_EQ(std::tolower('I'), 'i') << name;
      int other = 0;
      std::thread([&] { other = std::tolower('I'); }).join();
      EXPECT_EQ(other, desktop_lower) << name;
    }
    EXPECT_EQ(std::tolower('I'), desktop_lower) << name;
  }
}

}  // namespace
}  // namespace tavik::base
