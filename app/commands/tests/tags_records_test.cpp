// The tags file and the tag list of older key vaults: every shape, the exact
// error texts, kept unknown members, and the loader on real files.

#include "tavik/commands/tags_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::commands {
namespace {

// Checks how tags are read from file text, from an already parsed JSON value and from disk, and
// how the file is written back. Texts go through parse_tags_file, whose errors carry a position;
// parsed values go through deserialize_tag, whose errors have none. load_tags_file runs on a
// temporary folder, where an absent file counts as empty and a parse error gains the path. This
// helper and TAG_A describe the same tag as record and as text, and many rows compare the two, so
// they must be changed together.
Tag tag(std::string id, std::string name, std::uint32_t use_count) {
  Tag result;
  result.id = std::move(id);
  result.name = std::move(name);
  result.color_hex = "#112233";
  result.created_at_unix_seconds = 1700000000;
  result.use_count = use_count;
  return result;
}

// Equals tag("a", "A", 2). The optional prompt_md, vocab_md and updated_at_unix_seconds are left
// out, so rows built on it also show that these may be absent.
const std::string TAG_A =
    R"({"id":"a","name":"A","color_hex":"#112233","created_at_unix_seconds":1700000000,"use_count":2})";

struct TagsReadCase {
  std::string name;
  std::string input;
  TagsFile expected;
};

class TagsReads : public ::testing::TestWithParam<TagsReadCase> {};

TEST_P(TagsReads, GiveTheRecord) {
  const auto parsed = parse_tags_file(GetParam().input);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed, GetParam().expected);
}

// Sets nothing but the tags, so a row that uses it also expects the default version, no deleted
// entries and no unknown members.
TagsFile with_tags(std::vector<Tag> tags) {
  TagsFile result;
  result.tags = std::move(tags);
  return result;
}

// Fills each member with a value at or beyond the usual: the largest 32-bit use count, negative
// times and a version of 7, which is kept as read and not refused.
TagsReadCase every_member() {
  Tag full = tag("t", "Sales", 4294967295U);
  full.prompt_md = "Focus on **deals**";
  // A real line break here, while the raw string below holds a backslash and an n. The row passes
  // only if the parser decodes the JSON escape.
  full.vocab_md = "ACME\nWidget";
  full.updated_at_unix_seconds = -5;
  full.extra.emplace("icon", json::Value("star"));
  TagsFile expected = with_tags({full});
  expected.schema_version = 7;
  // into stays unset and must equal the null in the input.
  vault::Tombstone gone;
  gone.id = "old";
  gone.at = -1;
  expected.deleted = {gone};
  // zz stands before tags in the input, so unknown members are collected wherever they occur.
  expected.extra.emplace("zz", json::Value(json::Array{json::Value(1), json::Value(nullptr)}));
  return {
      "EveryMember",
      R"({"schema_version":7,"zz":[1,null],"tags":[{"id":"t","name":"Sales","color_hex":"#112233",)"
      R"("prompt_md":"Focus on **deals**","vocab_md":"ACME\nWidget","created_at_unix_seconds":1700000000,)"
      R"("use_count":4294967295,"updated_at_unix_seconds":-5,"icon":"star"}],"deleted":[{"id":"old","at":-1,"into":null}]})",
      expected};
}

// Member names are matched with their case: Tags is unknown, goes to extra, and the real tag list
// stays empty. The table uses only the expected record and gives its own name and input.
TagsReadCase capital_tags() {
  TagsFile expected;
  expected.extra.emplace("Tags", json::Value(json::Array{json::Value(1)}));
  return {"", "", expected};
}

// For an unknown member that occurs twice the later value wins, here "red" over 1. A known member
// that occurs twice is an error instead, as the error table shows.
TagsFile repeated_unknown() {
  TagsFile expected;
  expected.extra.emplace("color", json::Value("red"));
  return expected;
}

// An absent optional member and an explicit null read the same. Two tags with the same id both
// stay, in order, so reading does not merge or drop them. White space after the value is accepted.
INSTANTIATE_TEST_SUITE_P(
    Tags, TagsReads,
    ::testing::Values(
        TagsReadCase{"EmptyObject", "{}", TagsFile{}},
        TagsReadCase{"MinimalTag", R"({"tags":[)" + TAG_A + "]}", with_tags({tag("a", "A", 2)})},
        TagsReadCase{"NullOptionals",
                     R"({"tags":[{"id":"a","name":"A","color_hex":"#112233","prompt_md":null,"vocab_md":null,)"
                     R"("created_at_unix_seconds":1700000000,"use_count":2,"updated_at_unix_seconds":null}]})",
                     with_tags({tag("a", "A", 2)})},
        TagsReadCase{"DuplicateIdsKept", R"({"tags":[)" + TAG_A + "," + TAG_A + "]}",
                     with_tags({tag("a", "A", 2), tag("a", "A", 2)})},
        TagsReadCase{"CapitalTagsIsAnUnknownMember", R"({"Tags":[1]})", capital_tags().expected},
        TagsReadCase{"RepeatedUnknownMemberKeepsTheLast", R"({"color":1,"color":"red"})", repeated_unknown()},
        TagsReadCase{"EmptyDeletedAndTrailingWhiteSpace", "{\"deleted\":[]}\n   ", TagsFile{}}, every_member()),
    [](const auto& info) { return info.param.name; });

// The rows carry no name, so the tests are numbered by position, and the checks print the input to
// tell which row failed.
struct TagsErrorCase {
  std::string input;
  std::string error;
};

class TagsErrors : public ::testing::TestWithParam<TagsErrorCase> {};

TEST_P(TagsErrors, AreWordedExactly) {
  const auto parsed = parse_tags_file(GetParam().input);
  ASSERT_FALSE(parsed) << GetParam().input;
  // message() is the bare wording without line and column; the position is checked apart, below.
  EXPECT_EQ(parsed.error().message(), GetParam().error) << GetParam().input;
  EXPECT_TRUE(parsed.error().has_position());
}

// A bad value is reported as soon as it is met: {"use_count":-1} also lacks an id, yet gives the
// range error. Missing fields show only when the object ends, and just the first in the record's
// order is named, so {"name":"A"} gives id. An integer outside the type is an invalid value, such
// as 4294967296 for u32. 18446744073709551616 is 2^64, too large even for 64 bits, so it is read
// as floating point and gives a type error. 1.0 is refused too, although it is whole.
INSTANTIATE_TEST_SUITE_P(
    Tags, TagsErrors,
    ::testing::Values(
        TagsErrorCase{R"({"tags":[{"id":"a","name":"A","color_hex":"#1","created_at_unix_seconds":1}]})",
                      "missing field `use_count`"},
        TagsErrorCase{R"({"tags":[{"id":"a","created_at_unix_seconds":1,"use_count":1}]})", "missing field `name`"},
        TagsErrorCase{R"({"tags":[{"name":"A"}]})", "missing field `id`"},
        TagsErrorCase{R"({"tags":[{"id":"a","name":"A","color_hex":"#1","use_count":1}]})",
                      "missing field `created_at_unix_seconds`"},
        TagsErrorCase{R"({"tags":[{"use_count":-1}]})", "invalid value: integer `-1`, expected u32"},
        TagsErrorCase{R"({"tags":[{"use_count":4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
        TagsErrorCase{R"({"tags":[{"use_count":1.5}]})", "invalid type: floating point `1.5`, expected u32"},
        TagsErrorCase{R"({"tags":[{"use_count":true}]})", "invalid type: boolean `true`, expected u32"},
        TagsErrorCase{R"({"tags":[{"use_count":null}]})", "invalid type: null, expected u32"},
        TagsErrorCase{R"({"tags":[{"color_hex":null}]})", "invalid type: null, expected a string"},
        TagsErrorCase{R"({"tags":[{"created_at_unix_seconds":9223372036854775808}]})",
                      "invalid value: integer `9223372036854775808`, expected i64"},
        TagsErrorCase{R"({"tags":[{"updated_at_unix_seconds":0.5}]})",
                      "invalid type: floating point `0.5`, expected i64"},
        TagsErrorCase{R"({"tags":[{"id":"a","id":"a"}]})", "duplicate field `id`"},
        TagsErrorCase{R"({"tags":[],"tags":[]})", "duplicate field `tags`"},
        TagsErrorCase{R"({"tags":null})", "invalid type: null, expected a sequence"},
        TagsErrorCase{R"({"deleted":null})", "invalid type: null, expected a sequence"},
        TagsErrorCase{R"({"schema_version":null})", "invalid type: null, expected u32"},
        TagsErrorCase{R"({"tags":[["a","A","#1",null,null,1,1,null]]})", "invalid type: sequence, expected struct Tag"},
        TagsErrorCase{"[]", "invalid type: sequence, expected struct TagsFile"},
        TagsErrorCase{"", "EOF while parsing a value"}, TagsErrorCase{"{}x", "trailing characters"},
        TagsErrorCase{"{} {}", "trailing characters"},
        TagsErrorCase{R"([1,[],[]])", "invalid type: sequence, expected struct TagsFile"},
        TagsErrorCase{R"({"tags":[{"id":"a","color_hex":"#1","created_at_unix_seconds":1}]})", "missing field `name`"},
        TagsErrorCase{R"({"tags":[{"use_count":18446744073709551616}]})",
                      "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        TagsErrorCase{R"({"tags":[{"use_count":1.0}]})", "invalid type: floating point `1.0`, expected u32"},
        TagsErrorCase{R"({"tags":[{"name":null}]})", "invalid type: null, expected a string"},
        TagsErrorCase{R"({"deleted":[],"deleted":[]})", "duplicate field `deleted`"},
        TagsErrorCase{R"({"schema_version":1,"schema_version":1})", "duplicate field `schema_version`"},
        TagsErrorCase{R"({"deleted":[[1]]})", "invalid type: sequence, expected struct Tombstone"}));

// The input already has the written form: known members in order, nulls spelled out, unknown ones
// last. That is why the output can be compared with it directly. Unlike the tag view, the file
// form writes an unset updated_at_unix_seconds as null.
TEST(Tags, WhatIsReadIsWrittenBackWithItsUnknownMembers) {
  const std::string text =
      R"({"schema_version":1,"tags":[{"id":"a","name":"A","color_hex":"#112233","prompt_md":null,"vocab_md":"v",)"
      R"("created_at_unix_seconds":1700000000,"use_count":2,"updated_at_unix_seconds":null,"icon":"star"}],)"
      R"("deleted":[{"id":"d","at":3,"into":"a"}],"origin":"phone"})";
  const auto parsed = parse_tags_file(text);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const auto written = json::write(*parsed);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
}

struct ValueCase {
  std::string name;
  std::string json;
  std::string error;  // empty: reads
};

class TagListFromValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TagListFromValue, FollowsTheTagRules) {
  // Not const, because the value is moved into the reader below. A text that fails to parse is a
  // mistake in the row and stops the test here.
  auto value = json::parse(GetParam().json);
  ASSERT_TRUE(value) << value.error().to_string();
  const auto tags = deserialize_tag(std::move(*value));
  // Rows that should read check success only; the contents are compared in a separate test below.
  if (GetParam().error.empty()) {
    ASSERT_TRUE(tags) << tags.error().to_string();
  } else {
    ASSERT_FALSE(tags);
    // A parsed value no longer knows its place in a text, so to_string() has no line and column to
    // add and equals the bare message.
    EXPECT_FALSE(tags.error().has_position());
    EXPECT_EQ(tags.error().to_string(), GetParam().error);
  }
}

// The wording matches that of the file reader, since the same tag rules apply. The outer value
// must be an array, and neither an empty object nor null passes for an empty list.
INSTANTIATE_TEST_SUITE_P(
    Tags, TagListFromValue,
    ::testing::Values(
        ValueCase{"Empty", "[]", ""}, ValueCase{"OneTag", "[" + TAG_A + "]", ""},
        ValueCase{"NotAnArray", "{}", "invalid type: map, expected a sequence"},
        ValueCase{"Null", "null", "invalid type: null, expected a sequence"},
        ValueCase{"ElementNotAnObject", R"([["a"]])", "invalid type: sequence, expected struct Tag"},
        ValueCase{"MissingUseCount", R"([{"id":"a","name":"A","color_hex":"#1","created_at_unix_seconds":1}])",
                  "missing field `use_count`"},
        ValueCase{"UseCountOutOfRange", R"([{"use_count":-3}])", "invalid value: integer `-3`, expected u32"},
        ValueCase{"FractionalTime", R"([{"created_at_unix_seconds":2.5}])",
                  "invalid type: floating point `2.5`, expected i64"}),
    [](const auto& info) { return info.param.name; });

TEST(Tags, TagListFromValueKeepsUnknownMembers) {
  auto value = json::parse(R"([{"id":"a","name":"A","color_hex":"#112233","created_at_unix_seconds":1700000000,)"
                           R"("use_count":2,"legacy":{"v":3}}])");
  ASSERT_TRUE(value);
  const auto tags = deserialize_tag(std::move(*value));
  ASSERT_TRUE(tags) << tags.error().to_string();
  Tag expected = tag("a", "A", 2);
  // The unknown member is kept as a whole JSON value, with its nested object, and not flattened or
  // turned into text.
  expected.extra.emplace("legacy", json::Value(json::Object{{"v", json::Value(3)}}));
  EXPECT_EQ(*tags, std::vector<Tag>{expected});
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own folder and
// no tags.json in it.
class TagsLoader : public ::testing::Test {
 protected:
  // Must stay above m_file, because members are initialized in order of declaration and the path
  // is built from this folder.
  testing::TempDir m_dir;
  std::filesystem::path m_file = m_dir / "tags.json";
};

// A file that does not exist is a normal start and not an error. The result equals a default
// record, whose schema version is 1.
TEST_F(TagsLoader, AbsentFileGivesTheEmptyFile) {
  const auto loaded = load_tags_file(m_file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->schema_version, 1U);
  EXPECT_EQ(*loaded, TagsFile{});
}

TEST_F(TagsLoader, ReadsTheFile) {
  // Asserted, so that a failed write in the setup is not taken for a loader error.
  ASSERT_TRUE(syncsafe::syncsafe_write_atomic(m_file, R"({"tags":[)" + TAG_A + "]}"));
  EXPECT_EQ(load_tags_file(m_file), with_tags({tag("a", "A", 2)}));
}

TEST_F(TagsLoader, ParseFailureIsAConfigErrorNamingTheFile) {
  ASSERT_TRUE(syncsafe::syncsafe_write_atomic(m_file, R"({"tags":[{"id":"a"}]})"));
  const auto loaded = load_tags_file(m_file);
  ASSERT_FALSE(loaded);
  // The error joins the path, the parser's message and the position. Column 19 is the brace that
  // closes the tag in {"tags":[{"id":"a"}]}, the first point at which name is known to be missing.
  EXPECT_EQ(loaded.error(),
            foundation::AppError::config("parse " + m_file.string() + ": missing field `name` at line 1 column 19"));
}

TEST_F(TagsLoader, ReadFailureIsAnIoError) {
  // Written before the faults are set up and with valid content, so only the injected read error
  // can make the load fail.
  ASSERT_TRUE(syncsafe::syncsafe_write_atomic(m_file, "{}"));
  // The first function gives the error number for a file operation: EIO for a read, and 0 to let
  // the others through. The second one does nothing.
  syncsafe::ScopedFileFaults faults(
      [](syncsafe::FileOp op, const std::filesystem::path&) { return op == syncsafe::FileOp::Read ? EIO : 0; },
      [](std::uint64_t) {});
  const auto loaded = load_tags_file(m_file);
  ASSERT_FALSE(loaded);
  // A file that exists but cannot be read must not pass for an absent one, which would give an
  // empty tag list, nor for a parse error, which has the config kind.
  EXPECT_EQ(loaded.error().kind(), foundation::AppErrorKind::Io);
}

}  // namespace
}  // namespace tavik::commands
