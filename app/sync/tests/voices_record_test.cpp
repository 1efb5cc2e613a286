// The voices record set the desktop offers its phones: built from the
// vault's content, its exact bytes against a golden file, the same bytes
// whatever order the vault keeps, and the reading of a phone's copy.

#include "tavik/sync/merge/voices_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "merge_builders.h"
#include "tavik/sync/merge/voices_merge.h"

namespace tavik::sync::test {
namespace {

// Opens in binary mode so that line ends are not translated. A file that cannot be opened gives an
// empty string, which then fails as a mismatch or a read error in the tests that use it.
std::string golden(const char* name) {
  std::ifstream in(std::string(TAVIK_SYNC_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both voices and the samples of v1 are deliberately out of record order, and unknown members sit
// on the set, on a voice and on a sample. A change here changes the record, so the golden file
// must follow.
vault::DecryptedKeys vault_with_voices() {
  vault::DecryptedKeys keys;
  vault::Voiceprint bo;
  bo.id = "v2";
  bo.display_name = "Bo";
  // The email, the vectors and the session ids are here to be left out: the golden test looks for
  // them in the record.
  bo.email = "bo@example.com";
  bo.vector = {1.0f};
  bo.vectors = {{2.0f}};
  bo.session_ids = {"s1"};
  bo.created_at_unix_seconds = 10;
  vault::Sample heard = sample("s1", 20, "AACAPw==");
  heard.diarization_id = "d1";
  heard.speaker = 1;
  bo.samples = {heard};
  bo.extra = json::Object{{"zeta", json::Value(true)}};

  vault::Voiceprint ann;
  ann.id = "v1";
  ann.display_name = "Ann";
  ann.contact_id = "c1";
  ann.created_at_unix_seconds = 5;
  ann.updated_at_unix_seconds = 9;
  vault::Sample legacy = sample(std::nullopt, 5);
  legacy.legacy = 0;
  vault::Sample newer = sample("s2", 30, "AACAPw==");
  newer.extra = json::Object{{"q", json::Value(1)}};
  ann.samples = {legacy, newer};  // oldest first: the record puts the newest first

  keys.voiceprints = {bo, ann};
  vault::Removed marker = removed("v1", "s3", 40);
  marker.speaker = 2;
  keys.voice_removed = {marker};
  keys.voice_deleted = {tomb("v0", 3, "v1")};
  keys.voices_extra = json::Object{{"aaa", json::Value("x")}};
  return keys;
}

TEST(VoicesRecord, BytesMatchTheGoldenRecord) {
  const auto bytes = voices_record_bytes(vault_with_voices());
  ASSERT_TRUE(bytes);
  // Compares every byte, so a different member order or spacing fails too, even where the JSON
  // would mean the same.
  EXPECT_EQ(*bytes, golden("voices_record.json"));
  // Nothing desktop-only travels.
  EXPECT_EQ(bytes->find("bo@example.com"), std::string::npos);
  EXPECT_EQ(bytes->find("session_ids"), std::string::npos);
  // Finds `vectors` as well, since the shorter word is part of it.
  EXPECT_EQ(bytes->find("vector"), std::string::npos);
}

TEST(VoicesRecord, TheVaultsOrderDoesNotChangeTheBytes) {
  vault::DecryptedKeys keys = vault_with_voices();
  // The fixture has one removal and one deletion, and reversing a list of one changes nothing; the
  // second entries make the reversals below count.
  keys.voice_removed.push_back(removed("v0", "s9", 1));
  keys.voice_deleted.push_back(tomb("a", 1));
  const auto first = voices_record_bytes(keys);
  std::reverse(keys.voiceprints.begin(), keys.voiceprints.end());
  for (auto& print : keys.voiceprints) std::reverse(print.samples.begin(), print.samples.end());
  std::reverse(keys.voice_removed.begin(), keys.voice_removed.end());
  std::reverse(keys.voice_deleted.begin(), keys.voice_deleted.end());
  // Both sides are optional, and two missing records would also be equal. That the fixture's
  // voices do give a record is checked by the golden test.
  EXPECT_EQ(voices_record_bytes(keys), first);
}

TEST(VoicesRecord, WhatTheVaultHoldsDecidesWhetherThereIsARecord) {
  // An empty vault gives no record at all, not a record with empty lists. A single deletion is
  // enough for one, as phones could not learn of it otherwise.
  EXPECT_EQ(voices_record_bytes(vault::DecryptedKeys{}), std::nullopt);

  vault::DecryptedKeys only_tombstone;
  only_tombstone.voice_deleted = {tomb("v9", 4)};
  EXPECT_EQ(voices_record_bytes(only_tombstone),
            R"({"deleted":[{"at":4,"id":"v9"}],"removed":[],"schema_version":1,"voices":[]})");

  vault::DecryptedKeys bare;
  vault::Voiceprint print;
  print.id = "v";
  print.display_name = "V";
  print.created_at_unix_seconds = 2;
  bare.voiceprints = {print};
  // Missing optional values, such as the contact and the update time, are left out and not written
  // as null. Lists are written even when empty, and names stand in byte order.
  EXPECT_EQ(voices_record_bytes(bare), R"({"deleted":[],"removed":[],"schema_version":1,"voices":[)"
                                       R"({"created_at_unix_seconds":2,"display_name":"V","id":"v","samples":[]}]})");
}

TEST(VoicesRecord, ARecordReadsBackAsTheCanonicalSet) {
  const std::string bytes = golden("voices_record.json");
  const auto file = parse_voices_file(bytes);
  ASSERT_TRUE(file) << file.error().to_string();
  // Reading and writing again must return the same bytes, so nothing in the record may be dropped
  // or reordered on the way, unknown members included.
  EXPECT_EQ(serialize_voices_file(*file), bytes);
  EXPECT_EQ(file->extra.at("aaa"), json::Value("x"));
}

TEST(VoicesRecord, ReceivedRecordsAreReadOrRefusedWhole) {
  struct Case {
    const char* name;
    const char* bytes;
    // Only a fragment is looked for, so these cases leave the exact wording open.
    const char* error_part;  // empty when the record reads
  };
  const std::vector<Case> cases = {
      {"only a version", R"({"schema_version":1})", ""},
      {"no version", R"({"voices":[]})", "schema_version"},
      {"a voice without its creation time", R"({"schema_version":1,"voices":[{"id":"a","display_name":"A"}]})",
       "created_at_unix_seconds"},
      {"a member named twice", R"({"schema_version":1,"schema_version":1})", "duplicate field"},
      {"a sample without its model",
       R"({"schema_version":1,"voices":[{"id":"a","display_name":"A","created_at_unix_seconds":1,)"
       R"("samples":[{"v":"","at":1}]}]})",
       "model"},
      {"trailing text", R"({"schema_version":1} x)", "trailing"},
      {"not an object", R"([1])", "expected struct VoicesFile"},
      {"nothing", "  ", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = parse_voices_file(c.bytes);
    // An empty fragment marks a record that reads. Such a case must equal a default-built set, so
    // one that carries voices would need a check of its own.
    if (std::string_view(c.error_part).empty()) {
      ASSERT_TRUE(file) << file.error().to_string();
      EXPECT_EQ(*file, VoicesFile{});
    } else {
      ASSERT_FALSE(file);
      EXPECT_NE(file.error().to_string().find(c.error_part), std::string::npos) << file.error().to_string();
    }
  }
}

// The desktop brings `aaa` and the phone `mid`; the merged set must hold both.
TEST(VoicesRecord, AnUnknownSetMemberSurvivesAMergeInNameOrder) {
  const auto phone = parse_voices_file(R"({"schema_version":1,"mid":{"k":[1]},"voices":[]})");
  ASSERT_TRUE(phone);
  const auto merged = merge_voices(voices_file_from_vault(vault_with_voices()), *phone);
  const auto bytes = serialize_voices_file(merged.merged);
  ASSERT_TRUE(bytes);
  // `rfind` from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(bytes->rfind(R"({"aaa":"x","deleted":)", 0), 0u) << *bytes;
  // Unknown members are sorted in among the known ones and not appended: `mid` falls between
  // `deleted` and `removed`. The closing brace before the bracket shows that the deletion list is
  // not empty.
  EXPECT_NE(bytes->find(R"(}],"mid":{"k":[1]},"removed":)"), std::string::npos) << *bytes;
}

}  // namespace
}  // namespace tavik::sync::test
