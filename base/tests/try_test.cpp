/*
 * Exercises the TRY macro inside functions that return std::expected: it yields the value on
 * success, and on failure returns the error from the enclosing function, converted to that
 * function's error type.
 */
#include <gtest/gtest.h>

#include <string>

#include "tavik/base/try.h"

namespace {

struct WideError {
  // Being implicit, this constructor lets an int error from the helpers become the caller's error
  // type.
  WideError(int code) : text("code " + std::to_string(code)) {}  // NOLINT: converting on purpose
  std::string text;
};

std::expected<int, int> parse_digit(char c) {
  // The error is the character's own code, so 'x' arrives as 120.
  if (c < '0' || c > '9') return std::unexpected(c);
  return c - '0';
}

std::expected<void, int> check_even(int v) {
  if (v % 2 != 0) return std::unexpected(v);
  return {};
}

std::expected<int, WideError> sum_even_digits(char a, char b) {
  const int x = TRY(parse_digit(a));
  const int y = TRY(parse_digit(b));
  // With a void value there is nothing to yield, so TRY stands as a statement. For '3' and '4' the
  // sum 7 is odd and comes back as "code 7".
  TRY(check_even(x + y));
  return x + y;
}

TEST(Try, YieldsTheValueAndPropagatesTheFirstErrorConverted) {
  EXPECT_EQ(sum_even_digits('3', '5').value(), 8);
  EXPECT_EQ(sum_even_digits('x', '5').error().text, "code 120");
  EXPECT_EQ(sum_even_digits('3', 'y').error().text, "code 121");
  EXPECT_EQ(sum_even_digits('3', '4').error().text, "code 7");
}

TEST(Try, MovesOnlyValuesThrough) {
  auto make = [](bool ok) -> std::expected<std::unique_ptr<int>, int> {
    if (!ok) return std::unexpected(1);
    return std::make_unique<int>(42);
  };
  auto use = [&](bool ok) -> std::expected<int, int> {
    // A unique_ptr can't be copied, so this compiles only if TRY moves the value out.
    std::unique_ptr<int> p = TRY(make(ok));
    return *p;
  };
  EXPECT_EQ(use(true).value(), 42);
  EXPECT_EQ(use(false).error(), 1);
}

}  // namespace
