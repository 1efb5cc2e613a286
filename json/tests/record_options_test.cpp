// The record options beyond the basic forms: a catch-all record that still
// reads the array form, tolerant lists that keep what they cannot read,
// repeated keys inside buffered members, the "one of" wording of a tagged
// enum's names, and sets.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "test_records.h"

namespace tavik::json::testing {

// Keeps unknown members and reads the array form too.
struct Feed {
  std::string id;
  bool enabled = true;
  std::optional<std::string> tag;
  // Takes the members that no field entry names. It stays empty when the record is read from an
  // array, where elements have positions and no keys.
  Object extra;
  bool operator==(const Feed&) const = default;
};

// The place of the catch-all in the table matters for writing: kept members come out between
// "enabled" and "tag". In the array form it takes no slot, so the third element goes to tag.
const Record<Feed>& json_record(Tag<Feed>) {
  static const Record<Feed> record = Record<Feed>("Feed", {
                                                              field<&Feed::id>("id"),
                                                              field<&Feed::enabled>("enabled").defaulted(),
                                                              extra<&Feed::extra>(),
                                                              field<&Feed::tag>("tag").defaulted(),
                                                          })
                                         .array_form_too();
  return record;
}

// A tolerant list of words beside a plain member.
struct Shelf {
  std::uint32_t v = 0;
  std::vector<Word> words;
  // Holds the elements that did not read as a Word, with their zero-based positions in the list
  // that was read.
  UnreadElements words_unread;
  bool operator==(const Shelf&) const = default;
};

// One key feeds two members: readable elements go to words, the rest to words_unread. With
// OmitEmpty the key is not written when both are empty.
const Record<Shelf>& json_record(Tag<Shelf>) {
  static const Record<Shelf> record("Shelf", {
                                                 field<&Shelf::v>("v"),
                                                 tolerant_list<&Shelf::words, &Shelf::words_unread>(
                                                     "words", TolerantWrite::OmitEmpty),
                                             });
  return record;
}

// A tagged enum whose variant holds another tagged enum, so the inner one
// is read from a buffered value.
struct Boxed {
  Condition inner;
  bool operator==(const Boxed&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};
using Outer = std::variant<Boxed, Empty>;

const Record<Boxed>& json_record(Tag<Boxed>) {
  static const Record<Boxed> record = Record<Boxed>::variant("Outer", "Boxed", {field<&Boxed::inner>("inner")});
  return record;
}
const Record<Empty>& json_record(Tag<Empty>) {
  static const Record<Empty> record = Record<Empty>::variant("Outer", "Empty", {});
  return record;
}
const TaggedEnum<Outer>& json_tagged(Tag<Outer>) {
  // The wording option changes the text reader's message alone. With two names, from_value still
  // says "`boxed` or `empty`".
  static const TaggedEnum<Outer> table =
      TaggedEnum<Outer>("Outer", "type", {tagged<Boxed>("boxed"), tagged<Empty>("empty")}).list_one_of_in_text();
  return table;
}

namespace {

// Gives "ok" for input that reads, so a table of cases can mix accepted and refused inputs. The
// message is returned without its position.
template <class T>
std::string error_of(std::string_view text) {
  const auto result = read<T>(text);
  return result ? "ok" : result.error().message();
}

TEST(ArrayFormToo, ReadsTheNamedMembersInOrderWithAnEmptyMap) {
  // Elements left off the end take the struct's defaults, here true and no tag.
  EXPECT_EQ(read<Feed>(R"(["f1"])"), (Feed{"f1", true, std::nullopt, {}}));
  EXPECT_EQ(read<Feed>(R"(["f1", false, "t"])"), (Feed{"f1", false, "t", {}}));
  // The count of 3 covers id, enabled and tag; the catch-all is not counted.
  EXPECT_EQ(error_of<Feed>("[]"), "invalid length 0, expected struct Feed with 3 elements");
  // A fourth element has no key to be kept under, so it is refused instead of landing in extra.
  EXPECT_EQ(error_of<Feed>(R"(["f1", true, null, 4])"), "trailing characters");
  // The object form still keeps what it does not name.
  const auto object = read<Feed>(R"({"id":"f1","color":"red"})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->extra.at("color"), Value("red"));
  EXPECT_EQ(write(*object), R"({"id":"f1","enabled":true,"color":"red","tag":null})");
  const auto parsed = parse(R"(["f1", false])");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(from_value<Feed>(*parsed), (Feed{"f1", false, std::nullopt, {}}));
}

TEST(TolerantList, KeepsWhatDoesNotReadAndWritesItBackAtTheEnd) {
  // Elements 0 and 2 read as words, one from an object and one from an array. Element 1 lacks
  // start_ms and element 3 has a negative start_ms, which u32 cannot hold, so positions 1 and 3
  // are kept aside.
  const std::string text = R"({"v":1,"words":[{"text":"a","start_ms":1,"end_ms":2},{"text":"b"},)"
                           R"(["c",3,4],{"text":"d","start_ms":-1,"end_ms":0,"deep":{"x":[1,2.50]}}]})";
  const auto shelf = read<Shelf>(text);
  ASSERT_TRUE(shelf) << shelf.error().to_string();
  EXPECT_EQ(shelf->words, (std::vector<Word>{{"a", 1, 2}, {"c", 3, 4}}));
  EXPECT_EQ(shelf->words_unread.positions, (std::vector<std::size_t>{1, 3}));
  ASSERT_EQ(shelf->words_unread.values.size(), 2u);
  // The original order a, b, c, d becomes a, c, b, d, because kept elements follow the readable
  // ones. They are written from parsed values, so 2.50 turns into 2.5 and the keys of the last
  // object come out sorted.
  EXPECT_EQ(write(*shelf), R"({"v":1,"words":[{"text":"a","start_ms":1,"end_ms":2},{"text":"c","start_ms":3,)"
                           R"("end_ms":4},{"text":"b"},{"deep":{"x":[1,2.5]},"end_ms":0,"start_ms":-1,"text":"d"}]})");
  // Read again, the kept elements stay kept.
  const auto again = read<Shelf>(*write(*shelf));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->words, shelf->words);
  // Positions are not compared: after the rewrite the kept elements stand at 2 and 3, no longer at
  // 1 and 3.
  EXPECT_EQ(again->words_unread.values, shelf->words_unread.values);
}

TEST(TolerantList, StillRefusesWhatIsNoListOrNoJson) {
  EXPECT_EQ(error_of<Shelf>(R"({"v":1,"words":null})"), "invalid type: null, expected a sequence");
  // Tolerance covers well-formed elements of the wrong shape. Broken syntax inside an element
  // still fails the whole read, since there is no value to keep.
  EXPECT_EQ(error_of<Shelf>(R"({"v":1,"words":[{"text":"a",}]})"), "trailing comma");
  EXPECT_EQ(error_of<Shelf>(R"({"v":1,"words":[],"words":[]})"), "duplicate field `words`");
  // A list nested past the depth limit cannot be kept either.
  std::string deep = R"({"v":1,"words":[)";
  // With the outer object and the list itself, 130 brackets make 132 levels.
  for (int i = 0; i < 130; ++i) deep += "[";
  for (int i = 0; i < 130; ++i) deep += "]";
  deep += "]}";
  EXPECT_EQ(error_of<Shelf>(deep), "recursion limit exceeded");
}

TEST(TolerantList, IsLeftOutWhenEmptyAndReadsFromAValue) {
  EXPECT_EQ(write(Shelf{}), R"({"v":0})");
  const auto parsed = parse(R"({"v":2,"words":[5,["x",1,2]]})");
  ASSERT_TRUE(parsed);
  const auto shelf = from_value<Shelf>(*parsed);
  ASSERT_TRUE(shelf);
  // The number 5 cannot be a Word, so it is kept with position 0, and the array after it still
  // reads. Parsed values follow the same tolerant rule as text.
  EXPECT_EQ(shelf->words, (std::vector<Word>{{"x", 1, 2}}));
  EXPECT_EQ(shelf->words_unread.positions, (std::vector<std::size_t>{0}));
  EXPECT_EQ(shelf->words_unread.values, (Array{Value(5)}));
}

// The error is "ok" where the input is expected to read.
struct RepeatCase {
  std::string name;
  std::string input;
  std::string error;
};

class BufferedRepeats : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(BufferedRepeats, AreFoundInsideMembersSetAside) { EXPECT_EQ(error_of<Outer>(GetParam().input), GetParam().error); }

// Repeats of a tag or a named field must be noticed although the inner enum sits inside another
// one, in the object form and in the array form of the outer enum. A repeated key that no field
// names, like "x", is no error because HasTag ignores it.
INSTANTIATE_TEST_SUITE_P(
    RecordOptions, BufferedRepeats,
    ::testing::Values(
        RepeatCase{"InnerTagTwice", R"({"type":"boxed","inner":{"type":"has_tag","tag_id":"a","type":"never"}})",
                   "duplicate field `type`"},
        RepeatCase{"InnerFieldTwice", R"({"type":"boxed","inner":{"type":"has_tag","tag_id":"a","tag_id":"b"}})",
                   "duplicate field `tag_id`"},
        RepeatCase{"InnerArrayElementFieldTwice",
                   R"(["boxed",{"type":"both","children":[],"weight":1,"weight":2}])", "duplicate field `weight`"},
        RepeatCase{"UnknownKeyTwiceIsFine", R"({"type":"boxed","inner":{"type":"has_tag","tag_id":"a","x":1,"x":2}})",
                   "ok"},
        RepeatCase{"OuterFieldTwice", R"({"type":"boxed","inner":{"type":"never"},"inner":{"type":"never"}})",
                   "duplicate field `inner`"}),
    [](const auto& info) { return info.param.name; });

TEST(BufferedRepeats, AParsedArgumentKeepsItsLastValue) {
  // A command argument is parsed on its own: its repeats have collapsed
  // before any record sees it.
  const auto parsed = parse(R"({"type":"boxed","inner":{"type":"has_tag","tag_id":"a","tag_id":"b"}})");
  ASSERT_TRUE(parsed);
  // The last value, "b", wins. The same text read directly fails in the InnerFieldTwice case, so
  // the two ways of reading differ on purpose here.
  EXPECT_EQ(from_value<Outer>(*parsed), Outer(Boxed{Condition(HasTag{"b"})}));
}

TEST(OneOfInText, ListsTwoNamesAsOneOfFromTextOnly) {
  EXPECT_EQ(error_of<Outer>(R"({"type":"box"})"), "unknown variant `box`, expected one of `boxed`, `empty`");
  EXPECT_EQ(error_of<Outer>(R"(["box"])"), "unknown variant `box`, expected one of `boxed`, `empty`");
  const auto parsed = parse(R"({"type":"box"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(from_value<Outer>(*parsed).error().message(), "unknown variant `box`, expected `boxed` or `empty`");
}

TEST(Sets, HoldEachElementOnceInOrder) {
  // A repeated element is dropped without an error, unlike a repeated record key. The order is
  // that of std::set, so writing gives sorted output whatever order the elements were added in.
  EXPECT_EQ(read<std::set<std::string>>(R"(["b","a","b"])"), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(write(std::set<std::string>{"b", "a"}), R"(["a","b"])");
  EXPECT_EQ(error_of<std::set<std::string>>(R"("a")"), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(error_of<std::set<std::string>>(R"([1])"), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace tavik::json::testing
