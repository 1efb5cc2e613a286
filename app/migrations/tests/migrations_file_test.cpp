// The migration ledger reader: both forms, dropped unknown members and the
// exact error texts.

#include "tavik/migrations/migrations_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::migrations {
namespace {

struct ReadCase {
  // Used as the test's name suffix by the generator below, so it must be unique and hold only
  // characters GoogleTest accepts there, hence no spaces or dashes.
  std::string name;
  std::string input;
  std::vector<std::string> applied;
};

class LedgerReads : public ::testing::TestWithParam<ReadCase> {};

// The ids are compared in order and with repeats: the reader neither sorts nor removes duplicates,
// as the "b","b" case shows.
TEST_P(LedgerReads, GiveTheAppliedIds) {
  const auto ledger = parse_migrations_file(GetParam().input);
  ASSERT_TRUE(ledger) << ledger.error().to_string();
  EXPECT_EQ(ledger->applied, GetParam().applied);
}

// In the array form the outer array holds the members by position, so [["a","b"]] is the applied
// list a, b. A missing list, as in {} or [], reads as empty and is no error.
INSTANTIATE_TEST_SUITE_P(
    Ledger, LedgerReads,
    ::testing::Values(ReadCase{"EmptyObject", "{}", {}},
                      ReadCase{"ObjectForm",
                               R"({"applied":["2026-05-vault-v3-tags-out","b","b"]})",
                               {"2026-05-vault-v3-tags-out", "b", "b"}},
                      ReadCase{
                          "UnknownMembersDropped", R"({"version":3,"applied":["a"],"notes":{"deep":[[[]]]}})", {"a"}},
                      ReadCase{"ArrayOfOneList", R"([["a","b"]])", {"a", "b"}}, ReadCase{"EmptyArray", "[]", {}},
                      ReadCase{"PrettyWithTrailingNewline", "{\n  \"applied\": [\n    \"a\"\n  ]\n}\n", {"a"}}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
  std::string input;
  std::string error;
};

class LedgerErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LedgerErrors, AreWordedExactly) {
  const auto ledger = parse_migrations_file(GetParam().input);
  ASSERT_FALSE(ledger) << GetParam().input;
  // Compares the message without its position; the position is only checked for being there.
  EXPECT_EQ(ledger.error().message(), GetParam().error) << GetParam().input;
  EXPECT_TRUE(ledger.error().has_position());
}

// A second element in the array form counts as trailing characters, as does text after a complete
// object. The last case shows that a member the reader drops must still be valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Ledger, LedgerErrors,
    ::testing::Values(ErrorCase{R"([["a"],["b"]])", "trailing characters"},
                      ErrorCase{R"({"applied":null})", "invalid type: null, expected a sequence"},
                      ErrorCase{R"({"applied":"a"})", "invalid type: string \"a\", expected a sequence"},
                      ErrorCase{R"({"applied":[1]})", "invalid type: integer `1`, expected a string"},
                      ErrorCase{R"({"applied":[],"applied":[]})", "duplicate field `applied`"},
                      ErrorCase{R"("applied")", "invalid type: string \"applied\", expected struct MigrationsFile"},
                      ErrorCase{"", "EOF while parsing a value"}, ErrorCase{"{} []", "trailing characters"},
                      ErrorCase{R"({"x":[1,}]})", "expected value"}));

TEST(Ledger, DroppedMembersAreOnlyCheckedForWellFormedness) {
  // A dropped member at the deepest level the budget allows still reads.
  std::string deep = R"({"applied":["a"],"x":)";
  // The enclosing object adds a level to these 126 arrays, so the text nests 127 deep. Its closing
  // brace is added only in the call below.
  for (int i = 0; i < 126; ++i) deep += "[";
  for (int i = 0; i < 126; ++i) deep += "]";
  EXPECT_EQ(parse_migrations_file(deep + "}").value().applied, std::vector<std::string>{"a"});
}

TEST(Ledger, WritesTheAppliedListAndReadsItBack) {
  const MigrationsFile ledger{{"one", "two"}};
  const auto text = json::write(ledger, json::Style::Pretty);
  ASSERT_TRUE(text);
  // The written text ends without a newline, while the reader also takes one, as
  // PrettyWithTrailingNewline shows.
  EXPECT_EQ(*text, "{\n  \"applied\": [\n    \"one\",\n    \"two\"\n  ]\n}");
  // Comparing the result with a plain value also fails when parsing failed, so no separate check
  // is needed.
  EXPECT_EQ(parse_migrations_file(*text), ledger);
}

}  // namespace
}  // namespace tavik::migrations
