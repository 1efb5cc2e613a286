// Two record pieces for flattened parts and parsed-value members: members
// held aside in document order (repeats included) and a member read through
// its parsed value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::json::testing {
namespace {

// Defines small records and checks two ways of reading their members. Held names one member and
// keeps the others as pairs of key and Value, which a later step folds into an Object. Line reads
// both of its members through a parsed Value, which changes the error texts and where they stand.
// The json_record and json_enum overloads, picked by their Tag argument, tell the library how each
// type maps to JSON. Each builds its description once, on the first call, and returns a reference
// to that static object.
struct Held {
  std::string id;
  HeldMembers held;
};

const Record<Held>& json_record(Tag<Held>) {
  static const Record<Held> record("Held", {field<&Held::id>("id"), held_aside<&Held::held>()});
  return record;
}

enum class Side : std::uint8_t { Left, Right };
const UnitEnum<Side>& json_enum(Tag<Side>) {
  static const UnitEnum<Side> names{{"left", Side::Left}, {"right", Side::Right}};
  return names;
}

struct Pair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  bool operator==(const Pair&) const = default;
};
const Record<Pair>& json_record(Tag<Pair>) {
  // The order of this list is part of the format: the array form [1,2] fills a with 1 and b with 2
  // by position.
  static const Record<Pair> record("Pair", {field<&Pair::a>("a"), field<&Pair::b>("b")});
  return record;
}

struct Line {
  Side side = Side::Left;
  std::vector<Pair> pairs;
};
const Record<Line>& json_record(Tag<Line>) {
  static const Record<Line> record("Line",
                                   {
                                       field<&Line::side>("side").with<ViaValue<Side>>(),
                                       field<&Line::pairs>("pairs").defaulted().with<ViaValue<std::vector<Pair>>>(),
                                   });
  return record;
}

TEST(HeldAside, KeepsUnnamedMembersInDocumentOrderWithRepeats) {
  const auto read = json::read<Held>(R"({"z":1,"id":"x","a":[2],"z":{"k":null}})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->id, "x");
  // Both z members are kept, each at its own place, with a between them.
  EXPECT_EQ(read->held,
            (HeldMembers{{"z", Value(1)}, {"a", Value(Array{Value(2)})}, {"z", Value(Object{{"k", Value()}})}}));
  // Folding into an Object leaves one value for each key, and the later one wins: z ends as
  // {"k":null} and its first value 1 is gone.
  EXPECT_EQ(collect_extra_members(read->held),
            (Object{{"a", Value(Array{Value(2)})}, {"z", Value(Object{{"k", Value()}})}}));
  // Never written; the named members still are.
  EXPECT_EQ(json::write(*read).value(), R"({"id":"x"})");
  // The array form is refused, as for any record that keeps unnamed members.
  const auto array = json::read<Held>(R"(["x"])");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message(), "invalid type: sequence, expected struct Held");
  // From a parsed value the members come in key order.
  const auto value = from_value<Held>(parse(R"({"id":"x","b":1,"a":2})").value());
  ASSERT_TRUE(value);
  EXPECT_EQ(value->held, (HeldMembers{{"a", Value(2)}, {"b", Value(1)}}));
}

TEST(ViaValue, MembersReadThroughTheirParsedValueKeepThoseTexts) {
  // The two pairs use both forms of a record: the array goes by position, while the object goes by
  // name, so b before a still gives {3, 4}.
  const auto read = json::read<Line>(R"({"side":{"right":null},"pairs":[[1,2],{"b":4,"a":3}]})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->side, Side::Right);
  EXPECT_EQ(read->pairs, (std::vector<Pair>{{1, 2}, {3, 4}}));
  struct Case {
    std::string input;
    std::string error;
  };
  // A type or length error stands after the whole member value, since conversion starts once that
  // value is parsed. In the pairs case the surplus 3 is at column 30, but the error is at column
  // 32, where the outer list closes. Duplicate keys and cut texts fail earlier, while the text
  // itself is being read.
  for (const Case& c : std::vector<Case>{
           {R"({"side":3})", "invalid type: integer `3`, expected string or map at line 1 column 9"},
           {R"({"side":{}})", "invalid value: map, expected map with a single key at line 1 column 10"},
           {R"({"side":"left","pairs":[[1,2,3]]})",
            "invalid length 3, expected fewer elements in array at line 1 column 32"},
           {R"({"side":"left","side":"left"})", "duplicate field `side` at line 1 column 21"},
           {R"({"side":[)", "EOF while parsing a list at line 1 column 9"},
       }) {
    const auto got = json::read<Line>(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().to_string(), c.error) << c.input;
  }
}

}  // namespace
}  // namespace tavik::json::testing
