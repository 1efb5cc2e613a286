#include <gtest/gtest.h>

#include "support.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/random.h"
#include "tavik/sealfile/content_key_folder.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sealfile {
namespace {

struct KeyPair {
  crypto::Key32 private_key = crypto::random_secret<32>();
  PublicKey public_key = crypto::x25519_public_key(private_key);
  std::string id = key_fingerprint_hex(public_key);
};

class ContentKeyFolderTest : public ::testing::Test {
 protected:
  void put(const std::string& name, std::string_view text = "x") {
    test::write_file(m_dir / name, test::bytes_of(text));
  }
  void put_pub(const std::string& name, const PublicKey& key, bool newline = true) {
    put(name, base::base64_encode(key) + (newline ? "\n" : ""));
  }
  std::vector<ContentKeySlot> load() { return load_content_key_folder(m_dir.path()); }

  tavik::testing::TempDir m_dir;
};

TEST_F(ContentKeyFolderTest, FingerprintIsTheFirstEightDigestBytesInLowerHex) {
  PublicKey zero{};
  // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
  EXPECT_EQ(key_fingerprint_hex(zero), "66687aadf862bd77");
}

TEST_F(ContentKeyFolderTest, EmptyOrMissingFolderHasNoSlots) {
  EXPECT_TRUE(load().empty());
  EXPECT_TRUE(load_content_key_folder(m_dir / "missing").empty());
}

TEST_F(ContentKeyFolderTest, UnidentifiedSlotWithItsPublicKey) {
  const KeyPair k;
  put_pub("content.pub", k.public_key, false);
  put("content.vault.json");
  put("content.recovery.json");
  put("content.words.vault.json");
  put("content.words.pending");
  const auto slots = load();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_FALSE(slots[0].slot_id.has_value());
  EXPECT_EQ(slots[0].public_key, std::optional<PublicKey>(k.public_key));
  EXPECT_EQ(content_key_path(slots[0], "vault.json"), m_dir / "content.vault.json");
}

TEST_F(ContentKeyFolderTest, IdentifiedSlotsAreListedOnceAndOrdered) {
  KeyPair a, b, c;
  if (a.id > b.id) std::swap(a, b);
  put_pub("content." + b.id + ".pub", b.public_key);
  put("content." + b.id + ".vault.json");
  put_pub("content." + a.id + ".pub", a.public_key);
  // A pub whose key has another fingerprint is not trusted: listed last.
  const std::string bogus_id = "0000000000000000";
  put_pub("content." + bogus_id + ".pub", c.public_key);
  // Names that only look like slot files.
  std::string upper = a.id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  put("content." + upper + ".pub");
  put("content." + c.id + ".archived");
  put("content.machine-1.active");
  put("content.0123.pub");

  const auto slots = load();
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].slot_id, std::optional<std::string>(a.id));
  EXPECT_EQ(slots[1].slot_id, std::optional<std::string>(b.id));
  EXPECT_EQ(slots[2].slot_id, std::optional<std::string>(bogus_id));
  EXPECT_FALSE(slots[2].public_key.has_value());
  EXPECT_EQ(content_key_path(slots[1], "vault.json"), m_dir / ("content." + b.id + ".vault.json"));
}

TEST_F(ContentKeyFolderTest, UnidentifiedSlotSortsByItsKeysFingerprintAfterASameKeySlot) {
  const KeyPair k;
  put_pub("content.pub", k.public_key);
  put_pub("content." + k.id + ".pub", k.public_key);
  const auto slots = load();
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_TRUE(slots[0].slot_id.has_value());
  EXPECT_FALSE(slots[1].slot_id.has_value());
}

TEST_F(ContentKeyFolderTest, UnpaddedBase64IsNotAccepted) {
  const KeyPair k;
  std::string text = base::base64_encode(k.public_key);
  text.pop_back();  // drop the "=" padding
  put("content.pub", text);
  const auto slots = load();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_FALSE(slots[0].public_key.has_value());
}

TEST_F(ContentKeyFolderTest, ArchivedMarkerMustBeARegularFile) {
  const ContentKeySlot slot{.folder = m_dir.path(), .slot_id = std::nullopt, .public_key = std::nullopt};
  EXPECT_FALSE(is_content_key_archived(slot));
  std::filesystem::create_directory(m_dir / "content.archived");
  EXPECT_FALSE(is_content_key_archived(slot));
  std::filesystem::remove(m_dir / "content.archived");
  put("content.archived", "");
  EXPECT_TRUE(is_content_key_archived(slot));
}

TEST_F(ContentKeyFolderTest, MatchingPrivateKeys) {
  const KeyPair k, other;
  const auto with_key = content_key_slot_for_public(m_dir.path(), k.public_key);
  EXPECT_EQ(with_key.slot_id, std::optional<std::string>(k.id));
  EXPECT_TRUE(slot_matches_private_key(with_key, k.private_key));
  EXPECT_FALSE(slot_matches_private_key(with_key, other.private_key));

  const ContentKeySlot unidentified{.folder = m_dir.path(), .slot_id = std::nullopt, .public_key = std::nullopt};
  EXPECT_TRUE(slot_matches_private_key(unidentified, other.private_key));

  const ContentKeySlot identified{.folder = m_dir.path(), .slot_id = k.id, .public_key = std::nullopt};
  EXPECT_TRUE(slot_matches_private_key(identified, k.private_key));
  EXPECT_FALSE(slot_matches_private_key(identified, other.private_key));
}

}  // namespace
}  // namespace tavik::sealfile
