// The contacts file: reading every shape the file may take, the exact error
// texts, kept unknown members, and the loader on real files.

#include "tavik/commands/contacts_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::commands {
namespace {

// Sets just the three required members. The others keep their defaults, which is what reading
// gives for JSON that leaves them out.
Contact contact(std::string id, std::string name, std::int64_t created) {
  Contact result;
  result.id = std::move(id);
  result.display_name = std::move(name);
  result.created_at_unix_seconds = created;
  return result;
}

// The schema version stays at the record's default, so the result matches input without that
// member.
ContactsFile file_with(std::vector<Contact> contacts) {
  ContactsFile result;
  result.contacts = std::move(contacts);
  return result;
}

struct ReadCase {
  std::string name;
  std::string input;
  ContactsFile expected;
};

class ContactsReads : public ::testing::TestWithParam<ReadCase> {};

// Compares whole records, so a stray entry in `extra` fails a case just as a wrong value does. The
// assertion comes first because an empty result must not be dereferenced.
TEST_P(ContactsReads, GiveTheRecord) {
  const auto parsed = parse_contacts_file(GetParam().input);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed, GetParam().expected);
}

// Fills every known member at once. The repeated address, the text that is no address and the two
// contacts with id "c1" are all expected back, since reading neither merges nor validates.
ReadCase full_file() {
  ContactsFile expected;
  expected.schema_version = 3;
  Contact anna = contact("c1", "Anna", 1700000000);
  anna.emails = {"a@x.org", "a@x.org", "not an address"};
  anna.updated_at_unix_seconds = 1700000100;
  expected.contacts = {anna, contact("c1", "Anna again", -1)};
  vault::Tombstone gone;
  gone.id = "c0";
  gone.at = 5;
  gone.into = "c1";
  // `by` is not a tombstone member, so it has to turn up among the unknown ones.
  gone.extra.emplace("by", json::Value("phone"));
  expected.deleted = {gone};
  return {"FullFile",
          "{\n  \"schema_version\": 3,\n  \"contacts\": [\n"
          "    {\"id\": \"c1\", \"display_name\": \"Anna\", \"emails\": [\"a@x.org\", \"a@x.org\", \"not an address\"],"
          " \"created_at_unix_seconds\": 1700000000, \"updated_at_unix_seconds\": 1700000100},\n"
          "    {\"id\": \"c1\", \"display_name\": \"Anna again\", \"created_at_unix_seconds\": -1}\n  ],\n"
          "  \"deleted\": [{\"at\": 5, \"by\": \"phone\", \"id\": \"c0\", \"into\": \"c1\"}]\n}\n",
          expected};
}

// A repeated unknown member is no error and its last value wins: `color` goes from "#000" to
// "#fff" and `owner` from id 1 to id 7. A repeated known member fails instead, as the error cases
// show.
ReadCase kept_unknown_members() {
  ContactsFile expected = file_with({contact("c", "C", 0)});
  expected.contacts[0].extra.emplace("color", json::Value("#fff"));
  // A null is kept as a value; if it were dropped, the member would vanish when the file is
  // written back.
  expected.contacts[0].extra.emplace("nickname", json::Value());
  expected.extra.emplace("owner", json::Value(json::Object{{"id", json::Value(7)}}));
  return {"UnknownMembersKept",
          R"({"owner":{"id":1},"contacts":[{"color":"#000","id":"c","color":"#fff","display_name":"C",)"
          R"("nickname":null,"created_at_unix_seconds":0}],"owner":{"id":7}})",
          expected};
}

INSTANTIATE_TEST_SUITE_P(
    Contacts, ContactsReads,
    ::testing::Values(
        ReadCase{"EmptyObject", "{}", ContactsFile{}},
        ReadCase{"SchemaZeroStaysZero", R"({"schema_version":0})", ContactsFile{0, {}, {}, {}}},
        ReadCase{"MinimalContact", R"({"contacts":[{"id":"c","display_name":"C","created_at_unix_seconds":9}]})",
                 file_with({contact("c", "C", 9)})},
        ReadCase{
            "UpdateTimeNull",
            R"({"contacts":[{"id":"c","display_name":"C","created_at_unix_seconds":9,"updated_at_unix_seconds":null}]})",
            file_with({contact("c", "C", 9)})},
        ReadCase{"EmptyStringsAccepted", R"({"contacts":[{"id":"","display_name":"","created_at_unix_seconds":0}]})",
                 file_with({contact("", "", 0)})},
        ReadCase{
            "EscapesAndUnicode",
            R"({"contacts":[{"id":"\u00e9\ud83d\ude00","display_name":"Zo\u00eb \"Z\"","created_at_unix_seconds":1}]})",
            file_with({contact("\xc3\xa9\xf0\x9f\x98\x80", "Zo\xc3\xab \"Z\"", 1)})},
        ReadCase{"TrailingWhitespace", "{} \r\n\t ", ContactsFile{}}, full_file(), kept_unknown_members()),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
  std::string input;
  std::string error;
};

class ContactsErrors : public ::testing::TestWithParam<ErrorCase> {};

// The message is compared without its position, which is only required to exist. The input is
// printed because these cases have numbers for names.
TEST_P(ContactsErrors, AreWordedExactly) {
  const auto parsed = parse_contacts_file(GetParam().input);
  ASSERT_FALSE(parsed) << GetParam().input;
  EXPECT_EQ(parsed.error().message(), GetParam().error) << GetParam().input;
  EXPECT_TRUE(parsed.error().has_position());
}

// The required members other than `id`, without a comma at either end; each case adds its own.
const std::string C = R"("display_name":"C","created_at_unix_seconds":1)";

// Null stands for absent only where a member is optional, so null lists fail. A number written
// with a fraction or exponent counts as floating point even when whole: `1e3` is reported as
// `1000.0`. 4294967296 is the first value past u32. Contacts have no array form, unlike calendar
// events. Input cut off after a comma is missing a value, while input cut off after a complete
// member is missing the rest of the object.
INSTANTIATE_TEST_SUITE_P(
    Contacts, ContactsErrors,
    ::testing::Values(
        ErrorCase{R"({"contacts":null})", "invalid type: null, expected a sequence"},
        ErrorCase{R"({"deleted":null})", "invalid type: null, expected a sequence"},
        ErrorCase{R"({"contacts":[{"id":"c",)" + C + R"(,"emails":null}]})", "invalid type: null, expected a sequence"},
        ErrorCase{R"({"contacts":[{"id":"c",)" + C + R"(,"emails":["a",2]}]})",
                  "invalid type: integer `2`, expected a string"},
        ErrorCase{R"({"contacts":[{"id":"c","display_name":"C","created_at_unix_seconds":null}]})",
                  "invalid type: null, expected i64"},
        ErrorCase{R"({"contacts":[{"id":"c","display_name":"C","created_at_unix_seconds":1.0}]})",
                  "invalid type: floating point `1.0`, expected i64"},
        ErrorCase{R"({"contacts":[{"id":"c","display_name":"C","created_at_unix_seconds":1e3}]})",
                  "invalid type: floating point `1000.0`, expected i64"},
        ErrorCase{R"({"contacts":[{"id":"c","display_name":"C","created_at_unix_seconds":9223372036854775808}]})",
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ErrorCase{R"({"contacts":[{"id":"c","display_name":"C","created_at_unix_seconds":"1"}]})",
                  "invalid type: string \"1\", expected i64"},
        ErrorCase{R"({"contacts":[{"id":"c",)" + C + R"(,"updated_at_unix_seconds":2.5}]})",
                  "invalid type: floating point `2.5`, expected i64"},
        ErrorCase{R"({"contacts":[{"created_at_unix_seconds":1}]})", "missing field `id`"},
        ErrorCase{R"({"contacts":[{"id":"c","created_at_unix_seconds":1}]})", "missing field `display_name`"},
        ErrorCase{R"({"contacts":[{"id":"c","display_name":"C"}]})", "missing field `created_at_unix_seconds`"},
        ErrorCase{R"({"contacts":[{"id":"c","id":"c",)" + C + "}]}", "duplicate field `id`"},
        ErrorCase{R"({"schema_version":1,"schema_version":1})", "duplicate field `schema_version`"},
        ErrorCase{R"({"contacts":[],"contacts":[]})", "duplicate field `contacts`"},
        ErrorCase{R"({"contacts":[["c","C",[],1,null]]})", "invalid type: sequence, expected struct Contact"},
        ErrorCase{R"({"contacts":["c"]})", "invalid type: string \"c\", expected struct Contact"},
        ErrorCase{R"({"contacts":[null]})", "invalid type: null, expected struct Contact"},
        ErrorCase{R"({"contacts":[{"id":5}]})", "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
        ErrorCase{R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"schema_version":"1"})", "invalid type: string \"1\", expected u32"},
        ErrorCase{R"({"deleted":[{"at":1}]})", "missing field `id`"},
        ErrorCase{R"({"deleted":[{"id":"x"}]})", "missing field `at`"},
        ErrorCase{R"({"deleted":[{"id":"x","at":1,"id":"y"}]})", "duplicate field `id`"},
        ErrorCase{R"({"deleted":["x"]})", "invalid type: string \"x\", expected struct Tombstone"},
        ErrorCase{R"({"deleted":{}})", "invalid type: map, expected a sequence"},
        ErrorCase{"\xEF\xBB\xBF{}", "expected value"}, ErrorCase{"{} {}", "trailing characters"},
        ErrorCase{"[]", "invalid type: sequence, expected struct ContactsFile"},
        ErrorCase{R"([{"id":"c",)" + C + "}]", "invalid type: sequence, expected struct ContactsFile"},
        ErrorCase{"null", "invalid type: null, expected struct ContactsFile"},
        ErrorCase{"", "EOF while parsing a value"},
        ErrorCase{R"({"contacts":[{"id":"c",)", "EOF while parsing a value"},
        ErrorCase{R"({"contacts":[{"id":"c")", "EOF while parsing an object"},
        ErrorCase{"{\"contacts\":[{\"id\":\"\xff\"}]}", "invalid unicode code point"},
        ErrorCase{"{\"x\":\"\xc3\"}", "invalid unicode code point"}));

// `x` is an unknown member, so the limit also covers values that are merely kept.
TEST(Contacts, NestingStopsAtTheLimit) {
  // nested(2) gives `{"x":[[]]}`.
  const auto nested = [](int levels) {
    std::string text = R"({"x":)";
    for (int i = 0; i < levels; ++i) text += "[";
    for (int i = 0; i < levels; ++i) text += "]";
    return text + "}";
  };
  // The file object is the first level: 126 arrays below it make 127.
  EXPECT_TRUE(parse_contacts_file(nested(126)));
  // One more array makes 128 levels, the first depth refused.
  EXPECT_EQ(parse_contacts_file(nested(127)).error().message(), "recursion limit exceeded");
}

// The comparison is byte for byte, so the text is already in the writer's form: known members in
// table order, unknown ones after them, no spaces. An absent update time is written as null, while
// a tombstone without `into` leaves that member out.
TEST(Contacts, WhatIsReadIsWrittenBackWithItsUnknownMembers) {
  const std::string text = R"({"schema_version":2,"contacts":[{"id":"c","display_name":"C","emails":["e"],)"
                           R"("created_at_unix_seconds":1,"updated_at_unix_seconds":null,"color":"red"}],)"
                           R"("deleted":[{"id":"d","at":3,"kept":[1]}],"device":"desk"})";
  const auto parsed = parse_contacts_file(text);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const auto written = json::write(*parsed);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
  EXPECT_EQ(parse_contacts_file(*written), parsed);
}

// Each test gets a folder of its own, and the file does not exist until the test makes it.
class ContactsLoader : public ::testing::Test {
 protected:
  testing::TempDir m_dir;
  // Declared after m_dir because its initialiser uses it; members are initialised in declaration
  // order.
  std::filesystem::path m_file = m_dir / "contacts.json";
};

TEST_F(ContactsLoader, AbsentFileOrFolderGivesTheEmptyFile) {
  EXPECT_EQ(load_contacts_file(m_file), ContactsFile{});
  // Puts a folder at the file's own path, which must count as no file and not as a failed read.
  std::filesystem::create_directory(m_file);
  EXPECT_EQ(load_contacts_file(m_file), ContactsFile{});
}

TEST_F(ContactsLoader, ReadsTheFile) {
  // Asserted, so that a failed setup is not mistaken for a fault in the loader.
  ASSERT_TRUE(syncsafe::syncsafe_write_atomic(
      m_file, R"({"contacts":[{"id":"c","display_name":"C","created_at_unix_seconds":9}]})"));
  EXPECT_EQ(load_contacts_file(m_file), file_with({contact("c", "C", 9)}));
}

TEST_F(ContactsLoader, ParseFailureIsAConfigErrorNamingTheFile) {
  ASSERT_TRUE(syncsafe::syncsafe_write_atomic(m_file, "{\n  \"contacts\": null\n}"));
  const auto loaded = load_contacts_file(m_file);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            foundation::AppError::config("parse " + m_file.string() +
                                         ": invalid type: null, expected a sequence at line 2 column 18"));
}

// A file that exists but cannot be read must not pass for the empty file, or its contacts would
// seem to be gone.
TEST_F(ContactsLoader, ReadFailureIsAnIoError) {
  ASSERT_TRUE(syncsafe::syncsafe_write_atomic(m_file, "{}"));
  // Set up after the file is written and kept alive through the load. Reads fail with EIO, and 0
  // lets every other operation go ahead.
  syncsafe::ScopedFileFaults faults(
      [](syncsafe::FileOp op, const std::filesystem::path&) { return op == syncsafe::FileOp::Read ? EIO : 0; },
      [](std::uint64_t) {});
  const auto loaded = load_contacts_file(m_file);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), foundation::AppErrorKind::Io);
  // EIO is 5 on Linux. Only this part is matched, so the rest of the wording is free to change.
  EXPECT_NE(loaded.error().text().find("(os error 5)"), std::string::npos) << loaded.error().text();
}

}  // namespace
}  // namespace tavik::commands
