// The answer to a hello, the signed header behind each offer and the posted
// tombstone reader: exact bytes, real signatures, the reading rules.

#include "tavik/sync/sync_manifest_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik/base/base64.h"
#include "tavik/crypto/ed25519.h"

namespace tavik::sync {
namespace {

// Pins the records of the sync manifest to literal expected text, so a changed member order,
// spelling or omitted value fails here. Each parameterised suite pairs a case struct with a list
// of named cases, and its one test body runs per case. Manifests are written and then read back,
// artifact headers are only written, and tombstone bodies are only read. The signing test joins
// the pieces: the digest becomes the artifact id, the id goes into the header text, and the
// signature must verify over exactly those decoded bytes.
struct ManifestCase {
  std::string name;
  SyncManifest manifest;
  std::string text;
};

class SyncManifests : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(SyncManifests, WriteEveryMemberInProtocolOrder) {
  const auto text = serialize_sync_manifest(GetParam().manifest);
  // Stops the test before the result is dereferenced, since a failed write holds no text.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().text);
  // Reading the text back catches a member that is written correctly but dropped or misplaced by
  // the reader.
  EXPECT_EQ(json::read<SyncManifest>(*text), GetParam().manifest);
}

// The three offers share their header and signature texts but differ in id, session, name and
// size, so offers written under the wrong list show up in the comparison.
const ArtifactOffer SUMMARY_OFFER{"sha256:ab", "tavik-7", "summary.json", 12, "e30=", "c2ln"};
// The size of 0 must still be written as a number and not left out.
const ArtifactOffer TAGS_OFFER{"sha256:cd", "profile", "tags.json", 0, "e30=", "c2ln"};
const ArtifactOffer META_OFFER{"sha256:ef", "tavik-8", "meta.json", 3, "e30=", "c2ln"};

// Puts at least one entry in every list, and two in wants to cover the separator between objects.
// The version is not set here, yet the expected text carries 5.
SyncManifest full_manifest() {
  SyncManifest manifest;
  manifest.wants = {FileWant{"tavik-7", "audio.m4a"}, FileWant{"tavik-7", "live_transcript.jsonl"}};
  manifest.offers = {SUMMARY_OFFER};
  manifest.tombstones = {TombstoneRecord{1, "tavik-3", 9, "desk-1", "U0lH"}};
  manifest.profile_wants = {"contacts.json"};
  manifest.profile_offers = {TAGS_OFFER};
  manifest.meta_wants = {"tavik-7"};
  manifest.meta_offers = {META_OFFER};
  return manifest;
}

// An empty manifest still writes all seven lists as [], so a list is never left out for being
// empty. The lambda turns each case's name into the test's suffix, which googletest requires to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    SyncManifestRecords, SyncManifests,
    ::testing::Values(
        ManifestCase{"NothingToExchange", SyncManifest{},
                     R"({"v":5,"wants":[],"offers":[],"tombstones":[],"profile_wants":[],"profile_offers":[],)"
                     R"("meta_wants":[],"meta_offers":[]})"},
        ManifestCase{"EveryList", full_manifest(),
                     R"({"v":5,"wants":[{"session":"tavik-7","file":"audio.m4a"},)"
                     R"({"session":"tavik-7","file":"live_transcript.jsonl"}],)"
                     R"("offers":[{"artifact_id":"sha256:ab","session":"tavik-7","name":"summary.json","size":12,)"
                     R"("header_b64":"e30=","header_sig_b64":"c2ln"}],)"
                     R"("tombstones":[{"v":1,"session":"tavik-3","seq":9,"origin":"desk-1","sig_b64":"U0lH"}],)"
                     R"("profile_wants":["contacts.json"],)"
                     R"("profile_offers":[{"artifact_id":"sha256:cd","session":"profile","name":"tags.json",)"
                     R"("size":0,"header_b64":"e30=","header_sig_b64":"c2ln"}],)"
                     R"("meta_wants":["tavik-7"],)"
                     R"("meta_offers":[{"artifact_id":"sha256:ef","session":"tavik-8","name":"meta.json","size":3,)"
                     R"("header_b64":"e30=","header_sig_b64":"c2ln"}]})"}),
    [](const auto& info) { return info.param.name; });

// The iterator pair selects the vector's range constructor, which copies each character to one
// byte without a terminator.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ArtifactDigest, IsTheLowercaseSha256WithItsPrefix) {
  const std::string digest = artifact_digest(bytes_of("abc"));
  EXPECT_EQ(digest, "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 7 characters of prefix plus 64 hex digits for the 32 digest bytes make 71.
  EXPECT_EQ(digest.size(), 71u);
  // Empty input is valid and gives the SHA-256 of zero bytes.
  EXPECT_EQ(artifact_digest({}), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

struct HeaderCase {
  std::string name;
  json::Object further;
  std::string text;
};

class ArtifactHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ArtifactHeaders, SortTheirKeysAndTakeFurtherMembers) {
  const auto text = artifact_header_text("sha256:ab", "profile", "tags.json", 42, GetParam().further);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().text);
}

// The members go in as built_from, merged_from, ids, while the expected header has ids between the
// other two, so the output order cannot come from insertion. The array keeps t2 before t1: keys
// are sorted, array elements are not.
json::Object record_set_members() {
  json::Object further;
  further.insert_or_assign("built_from", json::Value(json::Object{}));
  // A null member is written as null and not skipped.
  further.insert_or_assign("merged_from", json::Value(nullptr));
  further.insert_or_assign("ids", json::Value(json::Array{json::Value("t2"), json::Value("t1")}));
  return further;
}

// Sorting is by byte, so "B" (0x42) comes before "artifact_id" (0x61). A further member with a
// base name replaces the base value: size is passed as 42, but the header holds a single size of
// 7.
INSTANTIATE_TEST_SUITE_P(
    SyncManifestRecords, ArtifactHeaders,
    ::testing::Values(
        HeaderCase{"BaseMembersOnly", {},
                   R"({"artifact_id":"sha256:ab","name":"tags.json","session":"profile","size":42,"v":5})"},
        HeaderCase{"RecordSetMembers", record_set_members(),
                   R"({"artifact_id":"sha256:ab","built_from":{},"ids":["t2","t1"],"merged_from":null,)"
                   R"("name":"tags.json","session":"profile","size":42,"v":5})"},
        HeaderCase{"FurtherMemberReplacesBase", json::Object{{"size", json::Value(7)}, {"B", json::Value(true)}},
                   R"({"B":true,"artifact_id":"sha256:ab","name":"tags.json","session":"profile","size":7,"v":5})"}),
    [](const auto& info) { return info.param.name; });

TEST(SignRecordSet, SignsTheExactHeaderBytesWithTheIdentityKey) {
  crypto::Key32 seed;
  // Gives a fixed, non-uniform seed of 1, 8, 15 and so on; the last of 32 bytes is 31 * 7 + 1 =
  // 218, so nothing wraps. A fixed seed makes every run sign with the same key.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // This text is 11 bytes long, which is the size expected in the signed header below.
  const std::vector<std::uint8_t> plain = bytes_of(R"({"tags":[]})");
  json::Object further;
  further.insert_or_assign("built_from", json::Value(json::Object{}));
  further.insert_or_assign("merged_from", json::Value("desk-2"));

  const auto offer = sign_record_set("profile", "tags.json", plain, further, seed);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->artifact_id, artifact_digest(plain));
  EXPECT_EQ(offer->session, "profile");
  EXPECT_EQ(offer->name, "tags.json");
  EXPECT_EQ(offer->size, plain.size());

  const auto header = base::base64_decode(offer->header_b64);
  ASSERT_TRUE(header);
  const std::string header_text(header->begin(), header->end());
  // The id is spliced in from the offer, which ties the signed header to the digest checked above.
  EXPECT_EQ(header_text, R"({"artifact_id":")" + offer->artifact_id +
                             R"(","built_from":{},"merged_from":"desk-2","name":"tags.json","session":"profile",)"
                             R"("size":11,"v":5})");

  const auto signature = base::base64_decode(offer->header_sig_b64);
  ASSERT_TRUE(signature);
  // The fixed-extent span below needs exactly 64 bytes behind its pointer, so a shorter signature
  // must end the test here.
  ASSERT_EQ(signature->size(), 64u);
  const crypto::Ed25519PublicKey public_key = crypto::ed25519_public_key(seed);
  // The signature covers the decoded header bytes, not their base64 text.
  EXPECT_TRUE(crypto::ed25519_verify(public_key, *header, std::span<const std::uint8_t, 64>(signature->data(), 64)));

  // One changed byte of the header no longer verifies.
  std::vector<std::uint8_t> altered = *header;
  // The header ends in '}', so its successor '~' is sure to differ.
  altered.back() = '}' + 1;
  EXPECT_FALSE(crypto::ed25519_verify(public_key, altered, std::span<const std::uint8_t, 64>(signature->data(), 64)));
}

struct TombstoneReadCase {
  std::string name;
  std::string body;
  bool reads;
  std::string error;  // the message when it does not read; empty: not checked
};

class TombstoneBodies : public ::testing::TestWithParam<TombstoneReadCase> {};

// Every case that reads must give the same record, whatever the member order, whitespace or extra
// members in its body.
TEST_P(TombstoneBodies, ReadOrAreRefused) {
  const auto record = deserialize_tombstone_record(GetParam().body);
  if (GetParam().reads) {
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_EQ(*record, (TombstoneRecord{1, "tavik-5", 12, "ph-1", "U0lH"}));
    return;
  }
  // Must come before error() is used, because a result that holds a record has no error to ask
  // for.
  ASSERT_FALSE(record);
  if (!GetParam().error.empty()) {
    EXPECT_EQ(record.error().message(), GetParam().error);
  }
}

// Unknown members are skipped even when nested, but a known member given twice is refused although
// both values agree. 4294967296 is 2^32, one more than an unsigned 32-bit version can hold. The
// array form carries the right values in the right order and is still refused, and after the
// object only whitespace may follow.
INSTANTIATE_TEST_SUITE_P(
    SyncManifestRecords, TombstoneBodies,
    ::testing::Values(
        TombstoneReadCase{"InOrder", R"({"v":1,"session":"tavik-5","seq":12,"origin":"ph-1","sig_b64":"U0lH"})", true,
                          ""},
        TombstoneReadCase{"AnyOrderWithWhitespace",
                          " \t\r\n{\"sig_b64\":\"U0lH\",\"origin\":\"ph-1\",\"seq\":12,\"session\":\"tavik-5\",\"v\":1}\n",
                          true, ""},
        TombstoneReadCase{"ExtraMemberSkipped",
                          R"({"comment":{"a":[1,2]},"v":1,"session":"tavik-5","seq":12,"origin":"ph-1","sig_b64":"U0lH"})",
                          true, ""},
        TombstoneReadCase{"MissingSeq", R"({"v":1,"session":"tavik-5","origin":"ph-1","sig_b64":"U0lH"})", false,
                          "missing field `seq`"},
        TombstoneReadCase{"RepeatedMember",
                          R"({"v":1,"v":1,"session":"tavik-5","seq":12,"origin":"ph-1","sig_b64":"U0lH"})", false,
                          "duplicate field `v`"},
        TombstoneReadCase{"NegativeVersion", R"({"v":-1,"session":"tavik-5","seq":12,"origin":"ph-1","sig_b64":"U0lH"})",
                          false, ""},
        TombstoneReadCase{"VersionBeyond32Bits",
                          R"({"v":4294967296,"session":"tavik-5","seq":12,"origin":"ph-1","sig_b64":"U0lH"})", false,
                          ""},
        TombstoneReadCase{"FractionalSeq", R"({"v":1,"session":"tavik-5","seq":1.5,"origin":"ph-1","sig_b64":"U0lH"})",
                          false, ""},
        TombstoneReadCase{"NumericSession", R"({"v":1,"session":5,"seq":12,"origin":"ph-1","sig_b64":"U0lH"})", false,
                          ""},
        TombstoneReadCase{"ArrayForm", R"([1,"tavik-5",12,"ph-1","U0lH"])", false,
                          "invalid type: sequence, expected struct TombstoneRecord"},
        TombstoneReadCase{"TrailingText", R"({"v":1,"session":"tavik-5","seq":12,"origin":"ph-1","sig_b64":"U0lH"} x)",
                          false, ""},
        TombstoneReadCase{"Empty", "", false, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::sync
