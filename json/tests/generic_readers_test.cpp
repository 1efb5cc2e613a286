// The shared small readers.

#include <gtest/gtest.h>

#include <string>

#include "tavik/json/json.h"

namespace tavik::json {
namespace {

// Calls one shared reader function at a time on a short text and compares the optional, list or
// unit it returns, or the message of its error. Each text gets a Reader of its own, so no state
// passes from one check to the next. The reader function's result comes straight back, and finish
// is not called, so text after the value is not looked at here. The last checks start from a Value
// in memory instead of a text.
template <class F>
auto run(const std::string& text, F reader_function) {
  Reader reader(text);
  return reader_function(reader);
}

TEST(GenericReaders, ReadOptionalNumbers) {
  EXPECT_EQ(run(" null", json_read_opt_i64).value(), std::optional<std::int64_t>());
  EXPECT_EQ(run("-5", json_read_opt_i64).value(), std::optional<std::int64_t>(-5));
  // This is 2^63, one past the largest i64: still an integer, so the value is wrong and not the
  // type. A float such as 1.0 is the wrong type even though it is whole.
  EXPECT_EQ(run("9223372036854775808", json_read_opt_i64).error().message(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(run("1.0", json_read_opt_i64).error().message(), "invalid type: floating point `1.0`, expected i64");
  // A literal that is cut short is an end of input; one with a wrong letter, as in nil, is not.
  EXPECT_EQ(run("nul", json_read_opt_i64).error().message(), "EOF while parsing a value");
  EXPECT_EQ(run("nil", json_read_opt_i64).error().message(), "expected ident");
  EXPECT_EQ(run("4294967295", json_read_opt_u32).value(), std::optional<std::uint32_t>(4294967295u));
  EXPECT_EQ(run("-1", json_read_opt_u32).error().message(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(run("true", json_read_opt_u32).error().message(), "invalid type: boolean `true`, expected u32");
  // An integer is accepted where a float is wanted, though not the other way round.
  EXPECT_EQ(run("3", json_read_opt_f32).value(), std::optional<float>(3.0f));
  EXPECT_EQ(run("\"3\"", json_read_opt_f32).error().message(), "invalid type: string \"3\", expected f32");
}

TEST(GenericReaders, ReadListsAndTexts) {
  EXPECT_EQ(run("[\"a\",\"a\"]", json_read_string_list).value(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(run("null", json_read_string_list).error().message(), "invalid type: null, expected a sequence");
  EXPECT_EQ(run("[1]", json_read_string_list).error().message(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(run("null", json_read_opt_string).value(), std::optional<std::string>());
  EXPECT_EQ(run("\"\"", json_read_opt_string).value(), std::optional<std::string>(""));
  EXPECT_EQ(run("5", json_read_opt_string).error().message(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(run("[250,-1]", json_read_opt_i64_list).value(), (std::optional<std::vector<std::int64_t>>({250, -1})));
  // An empty list is a present value and must stay distinct from null, which gives an empty
  // optional.
  EXPECT_EQ(run("[]", json_read_opt_i64_list).value(), (std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>{})));
  EXPECT_EQ(run("null", json_read_opt_i64_list).value(), (std::optional<std::vector<std::int64_t>>()));
  EXPECT_EQ(run("[1.5]", json_read_opt_i64_list).error().message(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(run("{}", json_read_opt_i64_list).error().message(), "invalid type: map, expected a sequence");
}

TEST(GenericReaders, ReadUnitAndParsedU32) {
  EXPECT_TRUE(run("null", json_read_unit));
  EXPECT_EQ(run("1", json_read_unit).error().message(), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(value_read_u32(Value(7)), 7u);
  // 4294967296 is 2^32, one past the largest u32. An error from a Value has no text position, so
  // to_string gives the bare message.
  EXPECT_EQ(value_read_u32(Value(4294967296u)).error().to_string(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_read_u32(Value(-1)).error().to_string(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_read_u32(Value(2.0)).error().to_string(), "invalid type: floating point `2.0`, expected u32");
  EXPECT_EQ(value_read_u32(Value("2")).error().to_string(), "invalid type: string \"2\", expected u32");
}

}  // namespace
}  // namespace tavik::json
