// The written form of the session manifest: golden files read and written
// back byte for byte, the skip rules of the members, the chunk-order step
// and the meeting ids.

#include "tavik/recording/manifest_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "tavik/testing/captured_log.h"

namespace tavik::recording {
namespace {

// Binary mode keeps line endings as they are in the file, which a byte for byte comparison needs.
// A file that cannot be opened raises no error here and gives an empty string, so callers have to
// check for that.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(TAVIK_RECORDING_GOLDEN_DIR) + "/manifest/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two file names in the golden folder. When both are the same, the file must come back unchanged.
// When they differ, the second holds the form in which the first is written back.
struct GoldenCase {
  const char* input;
  const char* expected;
};

class ManifestGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ManifestGolden, ReadsAndWritesTheExpectedBytes) {
  const std::string input = golden(GetParam().input);
  const std::string expected = golden(GetParam().expected);
  // An empty string means that the file was not found. Stopping here names the real cause, where
  // the steps below would report a parse error or a long difference.
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(expected.empty());
  auto manifest = parse_session_manifest(input);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();
  auto text = encode_manifest(*manifest);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_EQ(*text, expected) << *text;
  // The written text is a fixed point: read again, it gives the same record
  // and the same bytes.
  auto again = parse_session_manifest(*text);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(*again, *manifest);
  EXPECT_EQ(encode_manifest(*again).value_or(""), expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ManifestGolden,
                         ::testing::Values(GoldenCase{"current.json", "current.json"},
                                           GoldenCase{"legacy_v1.in.json", "legacy_v1.out.json"},
                                           GoldenCase{"legacy_v2.in.json", "legacy_v2.out.json"},
                                           GoldenCase{"legacy_v3.in.json", "legacy_v3.out.json"},
                                           GoldenCase{"small_records.in.json", "small_records.out.json"}));

// The meeting id is set by hand so that the written text is the same at every run. All other
// members keep their defaults, and the full text expected below depends on those defaults too.
SessionManifest bare_manifest() {
  SessionManifest manifest;
  manifest.session_id = "s";
  manifest.meeting_id = "m";
  manifest.sample_rate = 16000;
  return manifest;
}

// Comparing the whole text pins the member order, the two-space indent and the missing newline at
// the end. It also shows which members are left out when unset: `diarize_count` and
// `expected_speakers`, for instance, are known to the reader but do not appear.
TEST(ManifestWriter, BareRecordWritesEveryAlwaysMemberAndNothingElse) {
  const std::string expected =
      "{\n"
      "  \"schema_version\": 4,\n"
      "  \"session_id\": \"s\",\n"
      "  \"created_at_unix_seconds\": 0,\n"
      "  \"sample_rate\": 16000,\n"
      "  \"channels\": 1,\n"
      "  \"mic_source_id\": 0,\n"
      "  \"mic_source_node_name\": \"\",\n"
      "  \"mic_source_description\": \"\",\n"
      "  \"system_source_id\": 0,\n"
      "  \"system_source_node_name\": \"\",\n"
      "  \"system_source_description\": \"\",\n"
      "  \"aec_mode\": \"disabled\",\n"
      "  \"chunks\": [],\n"
      "  \"finalized_at_unix_seconds\": null,\n"
      "  \"title\": null,\n"
      "  \"meeting_id\": \"m\",\n"
      "  \"tag_ids\": [],\n"
      "  \"notes_md_relative\": null,\n"
      "  \"attendees\": [],\n"
      "  \"calendar\": null,\n"
      "  \"recording_segments\": [],\n"
      "  \"language\": null,\n"
      "  \"interrupted\": false,\n"
      "  \"denoise_applied\": null,\n"
      "  \"speaker_map\": [],\n"
      "  \"diarization_unavailable\": false,\n"
      "  \"single_local_speaker\": true,\n"
      "  \"cluster_sides\": [],\n"
      "  \"mixed_clusters\": [],\n"
      "  \"speaker_separation\": null,\n"
      "  \"dismissed_suggested_tag_ids\": []\n"
      "}";
  EXPECT_EQ(encode_manifest(bare_manifest()).value_or(""), expected);
}

// JSON has no form for NaN or infinity, so writing them as numbers would give a file that no
// reader accepts. Null is a value the reader takes for this member.
TEST(ManifestWriter, NonFiniteSeparationIsWrittenAsNull) {
  for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SessionManifest manifest = bare_manifest();
    manifest.speaker_separation = value;
    const std::string text = encode_manifest(manifest).value_or("");
    EXPECT_NE(text.find("\"speaker_separation\": null"), std::string::npos) << text;
  }
}

// Here the keys are sorted, unlike in the text form, where `attendees` comes long after `chunks`.
// The float 0.1F is not exactly 0.1, and widened to a double it prints as 0.10000000149011612.
TEST(ManifestWriter, ValueFormOrdersMembersByKeyAndWidensFloats) {
  SessionManifest manifest = bare_manifest();
  manifest.speaker_separation = 0.1F;
  // The key sorts between `attendees` and `calendar`, so the checks below can tell whether unknown
  // members are merged among the known ones or just added at the end.
  manifest.extra.insert_or_assign("b_extra", json::Value(true));
  auto value = manifest_to_value(manifest);
  ASSERT_TRUE(value.has_value());
  const std::string text = json::write(*value).value_or("");
  EXPECT_LT(text.find("\"attendees\""), text.find("\"b_extra\""));
  EXPECT_LT(text.find("\"b_extra\""), text.find("\"calendar\""));
  EXPECT_NE(text.find("\"speaker_separation\":0.10000000149011612"), std::string::npos) << text;
}

ChunkManifest chunk(std::uint32_t index, const char* mic) {
  ChunkManifest out;
  out.index = index;
  out.mic_wav_relative = mic;
  return out;
}

// `held` gives the indexes in their order before the step and `ordered` those after it.
// `renumbered` lists the old and new number of each moved chunk, in the order in which the
// warnings appear.
struct OrderCase {
  std::vector<std::uint32_t> held;
  std::vector<std::uint32_t> ordered;
  std::vector<RenumberedChunk> renumbered;
};

class ChunkOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ChunkOrder, SortsAndKeepsRepeatedChunksUnderNewNumbers) {
  testing::CapturedLog log(base::LogLevel::Warn);
  SessionManifest manifest = bare_manifest();
  for (std::size_t i = 0; i < GetParam().held.size(); ++i) {
    // The file name comes from the position and not from the index, so chunks with the same index
    // can still be told apart, and a lost one makes the set of files too small.
    manifest.chunks.push_back(chunk(GetParam().held[i], ("c" + std::to_string(i)).c_str()));
  }
  // The call changes the manifest in place and returns the moves, so it must come before the loop
  // that reads the new order.
  EXPECT_EQ(normalize_chunk_list(manifest), GetParam().renumbered);
  std::vector<std::uint32_t> ordered;
  std::set<std::string> files;
  for (const ChunkManifest& c : manifest.chunks) {
    ordered.push_back(c.index);
    files.insert(c.mic_wav_relative.string());
  }
  EXPECT_EQ(ordered, GetParam().ordered);
  EXPECT_EQ(files.size(), GetParam().held.size()) << "every chunk's audio stays in the record";
  const auto records = log.records();
  // The loop below uses one position for both lists, so their sizes have to agree first. The cases
  // have two repeats at most, few enough for each to get its own line.
  ASSERT_EQ(records.size(), GetParam().renumbered.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].target, "recording::manifest");
    EXPECT_EQ(records[i].message, "manifest s: a second chunk " + std::to_string(GetParam().renumbered[i].old_index) +
                                      " kept as chunk " + std::to_string(GetParam().renumbered[i].new_index));
  }
}

// The first chunk to hold a number keeps it, and a repeat goes one past the highest in use. In
// `{1, 2, 2, 3}` the second 2 cannot become 3, which is taken, so it becomes 4. In `{5, 5, 5}` the
// repeats become 6 and 7.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkOrder,
                         ::testing::Values(OrderCase{{}, {}, {}}, OrderCase{{1, 2, 3}, {1, 2, 3}, {}},
                                           OrderCase{{3, 1, 2}, {1, 2, 3}, {}},
                                           OrderCase{{1, 2, 2, 3}, {1, 2, 3, 4}, {{2, 4}}},
                                           OrderCase{{2, 1, 2}, {1, 2, 3}, {{2, 3}}},
                                           OrderCase{{5, 5, 5}, {5, 6, 7}, {{5, 6}, {5, 7}}}));

// The caller holds 2, 1, 2 and still does afterwards, while the written text has 1, 2, 3. Chunk
// `a` came first and keeps 2, so `c` is the one that becomes 3.
TEST(ChunkOrder, EncodingOrdersACopyAndLeavesTheCallersRecord) {
  SessionManifest manifest = bare_manifest();
  manifest.chunks = {chunk(2, "a"), chunk(1, "b"), chunk(2, "c")};
  const std::string text = encode_manifest(manifest).value_or("");
  ASSERT_EQ(manifest.chunks.size(), 3U);
  EXPECT_EQ(manifest.chunks[0].index, 2U);
  auto read = parse_session_manifest(text);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->chunks.size(), 3U);
  EXPECT_EQ(read->chunks[0].mic_wav_relative, "b");
  EXPECT_EQ(read->chunks[1].mic_wav_relative, "a");
  EXPECT_EQ(read->chunks[2].mic_wav_relative, "c");
  EXPECT_EQ(read->chunks[2].index, 3U);
}

// The length is tested first because positions 14 and 19 are read directly. Position 14 holds the
// version digit and position 19 the variant, which must be 8, 9, a or b. Capital hex digits are
// refused.
bool is_uuid_text(const std::string& id, char version) {
  if (id.size() != 36 || id[14] != version) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? id[i] != '-' : std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos)
      return false;
  }
  return std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(MeetingId, FreshIdsAreVersionFourAndDistinct) {
  const std::string a = new_meeting_id();
  const std::string b = new_meeting_id();
  EXPECT_TRUE(is_uuid_text(a, '4')) << a;
  EXPECT_NE(a, b);
}

// The text carries no meeting id, so the reader has to derive one from the session id. A random id
// would change at each read of the same file. The version digit 8 sets it apart from the fresh
// ids, which have 4.
TEST(MeetingId, AMissingIdIsTheSameAtEveryReadAndDiffersBetweenSessions) {
  const auto text = [](const char* session) {
    return std::string(R"({"schema_version":4,"session_id":")") + session +
           R"(","created_at_unix_seconds":1,"sample_rate":1,"channels":1,"chunks":[]})";
  };
  const std::string first = parse_session_manifest(text("a")).value().meeting_id;
  EXPECT_TRUE(is_uuid_text(first, '8')) << first;
  EXPECT_EQ(parse_session_manifest(text("a")).value().meeting_id, first);
  // The function gives the same id as the reader, so the two must change together, or one session
  // would end up with two ids.
  EXPECT_EQ(meeting_id_for_session("a"), first);
  EXPECT_NE(parse_session_manifest(text("b")).value().meeting_id, first);
}

}  // namespace
}  // namespace tavik::recording
