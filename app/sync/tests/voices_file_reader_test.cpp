// Reading the phone's voices.json: defaults, the extra members and their
// number kinds, and each refusal with its message; a failed read gives no
// set at all.

#include "tavik/sync/voices_file_reader.h"

#include <gtest/gtest.h>

namespace tavik::sync {
namespace {

// Wraps one voice in an otherwise valid set, so that a refusal can only come from the voice. The
// text goes in as it is, which lets the cases pass broken voices.
std::string with_voice(std::string_view voice) {
  return R"({"schema_version":1,"voices":[)" + std::string(voice) + "]}";
}

// Blanks around the object are allowed. The lists may be left out, and version 1 without them must
// equal a default-built set.
TEST(ReadVoicesFile, AVersionAloneIsAnEmptySet) {
  const auto file = read_voices_file(R"(  {"schema_version":1}  )");
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_EQ(*file, VoicesFile{});
}

// Shows how little a voice needs: an empty id is accepted, a null contact reads as no contact, and
// a time may lie before 1970. The update time and the samples may be missing.
TEST(ReadVoicesFile, AVoiceReadsWithItsDefaults) {
  const auto file = read_voices_file(with_voice(R"({"id":"","display_name":"Ana","contact_id":null,)"
                                                R"("created_at_unix_seconds":-3})"));
  ASSERT_TRUE(file) << file.error().to_string();
  ASSERT_EQ(file->voices.size(), 1u);
  const Voice& voice = file->voices[0];
  EXPECT_EQ(voice.id, "");
  EXPECT_EQ(voice.contact_id, std::nullopt);
  EXPECT_EQ(voice.created_at_unix_seconds, -3);
  EXPECT_EQ(voice.updated_at_unix_seconds, std::nullopt);
  EXPECT_TRUE(voice.samples.empty());
}

// Names match by exact case, so `Voices` and `Id` are unknown members and are kept as extras
// instead of being read as the list or the id.
TEST(ReadVoicesFile, MembersOfOtherNamesKeepTheirValuesAndNumberKinds) {
  const auto file = read_voices_file(
      R"({"schema_version":4294967295,"Voices":{"a":[1,2.5]},"n":2,"f":1.0,"n":3,"voices":[)"
      R"({"id":"v1","display_name":"Ana","created_at_unix_seconds":5,"nick":"A","Id":7}]})");
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_EQ(file->schema_version, 4294967295u);
  // The repeated `n` keeps its last value 3, and `1.0` is written back as a float, not as 1. Names
  // come out in byte order, capitals first.
  EXPECT_EQ(json::write(file->extra).value(), R"({"Voices":{"a":[1,2.5]},"f":1.0,"n":3})");
  ASSERT_EQ(file->voices.size(), 1u);
  EXPECT_EQ(json::write(file->voices[0].extra).value(), R"({"Id":7,"nick":"A"})");
}

// `message` is compared whole, so rewording an error in the reader breaks these cases.
struct RefusalCase {
  std::string name;
  std::string text;
  std::string message;  // the error's text before " at line"
};

class ReadVoicesFileRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ReadVoicesFileRefuses, WithTheMessage) {
  const auto file = read_voices_file(GetParam().text);
  ASSERT_FALSE(file);
  const std::string text = file.error().to_string();
  // Cuts off the position, which would shift with each edit of the input. When the marker is
  // absent, `find` gives `npos` and the whole text is compared.
  EXPECT_EQ(text.substr(0, text.find(" at line ")), GetParam().message) << text;
}

// Errors come in reading order: a voice without a name is reported before the missing version,
// which shows only at the end of the object. A null counts as a first sighting, so null and then
// text for `contact_id` is a duplicate. A list may be absent but not null, and a voice has no
// array form. The version stops at 4294967295, so 4294967296 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadVoicesFileRefuses,
    ::testing::Values(
        RefusalCase{"EmptyObject", "{}", "missing field `schema_version`"},
        RefusalCase{"BrokenVoiceBeforeTheMissingVersion", R"({"voices":[{"id":"v"}]})",
                    "missing field `display_name`"},
        RefusalCase{"NullVoices", R"({"schema_version":1,"voices":null})", "invalid type: null, expected a sequence"},
        RefusalCase{"NullSamples", with_voice(R"({"id":"v","display_name":"A","created_at_unix_seconds":1,"samples":null})"),
                    "invalid type: null, expected a sequence"},
        RefusalCase{"NullRemoved", R"({"schema_version":1,"removed":null})", "invalid type: null, expected a sequence"},
        RefusalCase{"NullDeleted", R"({"schema_version":1,"deleted":null})", "invalid type: null, expected a sequence"},
        RefusalCase{"NoVoiceMembers", with_voice("{}"), "missing field `id`"},
        RefusalCase{"DuplicateId", with_voice(R"({"id":"v","id":"v","display_name":"A","created_at_unix_seconds":1})"),
                    "duplicate field `id`"},
        RefusalCase{"ContactIdNullThenText",
                    with_voice(R"({"id":"v","display_name":"A","contact_id":null,"contact_id":"c","created_at_unix_seconds":1})"),
                    "duplicate field `contact_id`"},
        RefusalCase{"DuplicateVersion", R"({"schema_version":1,"schema_version":1})", "duplicate field `schema_version`"},
        RefusalCase{"NegativeVersion", R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
        RefusalCase{"VersionTooLarge", R"({"schema_version":4294967296})",
                    "invalid value: integer `4294967296`, expected u32"},
        RefusalCase{"FloatVersion", R"({"schema_version":1.0})", "invalid type: floating point `1.0`, expected u32"},
        RefusalCase{"QuotedTime", with_voice(R"({"id":"v","display_name":"A","created_at_unix_seconds":"5"})"),
                    "invalid type: string \"5\", expected i64"},
        RefusalCase{"VoiceAsArray", with_voice(R"(["v","A",null,1])"), "invalid type: sequence, expected struct Voice"},
        RefusalCase{"NotAnObject", R"([1])", "invalid type: sequence, expected struct VoicesFile"}),
    [](const auto& info) { return info.param.name; });

// Only blanks may follow the object: a newline passes, a further letter does not. Empty input is
// refused and does not read as an empty set.
TEST(ReadVoicesFile, TrailingTextIsRefused) {
  EXPECT_FALSE(read_voices_file(R"({"schema_version":1} x)"));
  EXPECT_FALSE(read_voices_file(""));
  EXPECT_TRUE(read_voices_file("{\"schema_version\":1}\n"));
}

}  // namespace
}  // namespace tavik::sync
