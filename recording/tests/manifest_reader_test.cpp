// Reading manifest.json: the error texts of the reader, hostile input
// (deep nesting, repeated keys, cut-off text, paths leaving the session
// folder) and a very long chunk list.

#include <gtest/gtest.h>

#include <string>

#include "tavik/recording/manifest_record.h"

namespace tavik::recording {
namespace {

// The smallest current manifest; `tail` is spliced in before the closing
// brace, `chunk` into the one chunk object.
std::string manifest_with(const std::string& tail, const std::string& chunk = "") {
  return R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":16000,"channels":1,)"
         R"("chunks":[{"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"chunks/0001/mic.wav")" +
         chunk + "}]" + tail + "}";
}

struct ErrorCase {
  std::string text;
  std::string error;  // the message; the position is the JSON layer's and only checked to be there
};

class ManifestReadErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ManifestReadErrors, FailsWithTheExactText) {
  auto read = parse_session_manifest(GetParam().text);
  ASSERT_FALSE(read.has_value()) << GetParam().text;
  EXPECT_EQ(read.error().message(), GetParam().error) << GetParam().text;
  EXPECT_TRUE(read.error().to_string().starts_with(GetParam().error + " at line ")) << read.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(
    Frame, ManifestReadErrors,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value"},
        ErrorCase{"null", "invalid type: null, expected struct SessionManifest"},
        ErrorCase{"5", "invalid type: integer `5`, expected struct SessionManifest"},
        ErrorCase{"[]", "invalid type: sequence, expected struct SessionManifest"},
        ErrorCase{"\xEF\xBB\xBF{}", "expected value"},
        ErrorCase{"{}", "missing field `schema_version`"},
        ErrorCase{R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1})",
                  "missing field `chunks`"},
        ErrorCase{manifest_with("") + " {}", "trailing characters"},
        ErrorCase{manifest_with(",") , "trailing comma"},
        ErrorCase{manifest_with(R"(,"title":null,"title":"x")"), "duplicate field `title`"},
        ErrorCase{manifest_with(R"(,"chunks":[])"), "duplicate field `chunks`"},
        ErrorCase{manifest_with(R"(,"aec_mode":2)"), "invalid type: integer `2`, expected a string"},
        ErrorCase{manifest_with(R"(,"aec_mode":null)"), "invalid type: null, expected a string"},
        ErrorCase{manifest_with(R"(,"attendees":null)"), "invalid type: null, expected a sequence"},
        ErrorCase{manifest_with(R"(,"calendar":["ics","e1"])"),
                  "invalid length 2, expected struct CalendarLink with 5 elements"},
        ErrorCase{manifest_with(R"(,"attendees":[{"display_name":"Ann","role":"Self"}])"),
                  "unknown variant `Self`, expected `self` or `other`"},
        ErrorCase{manifest_with(R"(,"single_local_speaker":null)"), "invalid type: null, expected a boolean"}));

INSTANTIATE_TEST_SUITE_P(
    Chunks, ManifestReadErrors,
    ::testing::Values(
        ErrorCase{R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":null})",
                  "invalid type: null, expected a sequence"},
        ErrorCase{R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":[[]]})",
                  "invalid type: sequence, expected struct ChunkManifest"},
        ErrorCase{R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":[{"index":1}]})",
                  "missing field `started_at_unix_seconds`"},
        ErrorCase{manifest_with("", R"(,"index":2)"), "duplicate field `index`"},
        ErrorCase{manifest_with("", R"(,"duration_seconds":"300")"),
                  "invalid type: string \"300\", expected f64"},
        ErrorCase{manifest_with("", R"(,"audio_samples":-1)"), "invalid value: integer `-1`, expected u64"},
        ErrorCase{manifest_with("", R"(,"system_wav_relative":null)"),
                  "invalid type: null, expected path string"}));

// Paths in a manifest must name something inside the session folder.
INSTANTIATE_TEST_SUITE_P(
    Paths, ManifestReadErrors,
    ::testing::Values(
        ErrorCase{manifest_with("", R"(,"system_wav_relative":"/etc/passwd")"),
                  "invalid value: string \"/etc/passwd\", expected a relative path inside the session folder"},
        ErrorCase{manifest_with("", R"(,"mic_aec_wav_relative":"../other/mic.wav")"),
                  "invalid value: string \"../other/mic.wav\", expected a relative path inside the session folder"},
        ErrorCase{manifest_with("", R"(,"mic_dn_wav_relative":"chunks/../../x.wav")"),
                  "invalid value: string \"chunks/../../x.wav\", expected a relative path inside the session folder"},
        ErrorCase{manifest_with(R"(,"notes_md_relative":"/home/u/notes.md")"),
                  "invalid value: string \"/home/u/notes.md\", expected a relative path inside the session folder"}));

TEST(ManifestReader, EmptyInputFailsAtItsEnd) {
  EXPECT_EQ(parse_session_manifest("").error().to_string(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_session_manifest("  \n ").error().to_string(), "EOF while parsing a value at line 2 column 1");
}

TEST(ManifestReader, RelativePathsInsideTheFolderAreAccepted) {
  for (const char* path : {"", "notes.md", "chunks/0001/mic.wav", "chunks/./0001/mic.wav", "a..b/c..wav"}) {
    const std::string quoted = std::string("\"") + path + "\"";
    auto read = parse_session_manifest(manifest_with(",\"notes_md_relative\":" + quoted, ",\"mic_dn_wav_relative\":" + quoted));
    EXPECT_TRUE(read.has_value()) << path << ": " << read.error().to_string();
  }
}

TEST(ManifestReader, HostileNestingStopsAtTheDepthLimit) {
  const std::string deep = manifest_with(",\"x\":" + std::string(100000, '[') + std::string(100000, ']'));
  auto read = parse_session_manifest(deep);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "recursion limit exceeded");
  // Nesting just inside the limit is kept as an unknown member.
  const std::string fits = manifest_with(",\"x\":" + std::string(126, '[') + std::string(126, ']'));
  auto kept = parse_session_manifest(fits);
  ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
  EXPECT_EQ(kept->extra.count("x"), 1U);
}

TEST(ManifestReader, EveryCutOffPrefixFailsCleanly) {
  const std::string whole = manifest_with(R"(,"title":"T","attendees":[["Ann","self"]],"x":{"y":[1,2.5]})",
                                          R"(,"duration_seconds":299.2,"k":null)");
  ASSERT_TRUE(parse_session_manifest(whole).has_value());
  for (std::size_t length = 0; length < whole.size(); ++length) {
    auto read = parse_session_manifest(std::string_view(whole).substr(0, length));
    EXPECT_FALSE(read.has_value()) << length;
  }
}

TEST(ManifestReader, RepeatedUnknownKeysKeepTheLastValue) {
  auto read = parse_session_manifest(manifest_with(R"(,"x":1,"x":{"a":1,"a":2})", R"(,"q":1,"q":2)"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(json::write(read->extra.at("x")).value_or(""), R"({"a":2})");
  EXPECT_EQ(json::write(read->chunks.at(0).extra.at("q")).value_or(""), "2");
}

TEST(ManifestReader, AHundredThousandChunksReadInOrder) {
  std::string text = R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":[)";
  constexpr std::uint32_t COUNT = 100000;
  for (std::uint32_t i = COUNT; i >= 1; --i) {
    text += R"({"index":)" + std::to_string(i) + R"(,"started_at_unix_seconds":0,"mic_wav_relative":"m"})";
    if (i > 1) text += ',';
  }
  text += "]}";
  auto read = parse_session_manifest(text);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->chunks.size(), COUNT);
  for (std::uint32_t i = 0; i < COUNT; ++i) ASSERT_EQ(read->chunks[i].index, i + 1);
}

}  // namespace
}  // namespace tavik::recording
