/*
 * Covers the layers under the key files: wrapping a secret to an X25519 public key, deriving a
 * session key from a content key and folder name, and sealing whole envelopes. Envelopes are built
 * on the wrap, so their tests check the byte layout, the order of refusals and that sealing in
 * parts gives the same bytes as one call. Fixed keys from key_of are used where results must
 * repeat, random ones elsewhere. The context given when sealing must be given again when opening,
 * or authentication fails.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/envelope.h"
#include "tavik/sealfile/key_wrap.h"

namespace tavik::sealfile {
namespace {

using test::bytes_of;
using test::key_of;

TEST(KeyWrapTest, WrapOpensOnlyWithTheRecipientKeyAndContext) {
  const crypto::Key32 recipient = key_of(1);
  const PublicKey recipient_public = crypto::x25519_public_key(recipient);
  const auto secret = test::pattern(32);
  const WrapResult wrap = x25519_wrap(recipient_public, bytes_of("ctx"), secret);
  // 32 bytes of secret and a 16-byte tag; the ciphertext is as long as the plaintext.
  EXPECT_EQ(wrap.ciphertext_and_tag.size(), 48u);

  auto opened = x25519_unwrap(recipient, bytes_of("ctx"), wrap.ephemeral_public_key, wrap.nonce, wrap.ciphertext_and_tag);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(test::plain(*opened), secret);

  // A wrong recipient key and a wrong context both end as Auth. The wrap itself does not name its
  // recipient, so it cannot tell these cases apart; the key file and the envelope add the public
  // key for that.
  EXPECT_EQ(x25519_unwrap(key_of(2), bytes_of("ctx"), wrap.ephemeral_public_key, wrap.nonce, wrap.ciphertext_and_tag)
                .error()
                .kind(),
            SealError::Kind::Auth);
  EXPECT_EQ(x25519_unwrap(recipient, bytes_of("ctx2"), wrap.ephemeral_public_key, wrap.nonce, wrap.ciphertext_and_tag)
                .error()
                .kind(),
            SealError::Kind::Auth);
  // A low-order ephemeral key gives an all-zero shared secret: refused.
  const PublicKey zero{};
  EXPECT_EQ(x25519_unwrap(recipient, bytes_of("ctx"), zero, wrap.nonce, wrap.ciphertext_and_tag).error().kind(),
            SealError::Kind::Auth);
}

// Wrapping returns a plain WrapResult with no way to report an error, so even an all-zero public
// key has to give output of the usual size. The refusal happens on the unwrapping side.
TEST(KeyWrapTest, WrapToALowOrderKeyDoesNotFail) {
  const PublicKey zero{};
  const WrapResult wrap = x25519_wrap(zero, {}, test::pattern(32));
  EXPECT_EQ(wrap.ciphertext_and_tag.size(), 48u);
}

// The key must come out the same each time for one content key and name, since a lost key file is
// replaced by deriving it again. A single changed character in the name gives another key.
TEST(DeriveSessionKeyTest, DependsOnKeyAndNameOnly) {
  const crypto::Key32 content = key_of(5);
  EXPECT_TRUE(derive_session_key(content, "2024-05-01 Standup") == derive_session_key(content, "2024-05-01 Standup"));
  EXPECT_FALSE(derive_session_key(content, "2024-05-01 Standup") == derive_session_key(content, "2024-05-02 Standup"));
  EXPECT_FALSE(derive_session_key(content, "A") == derive_session_key(key_of(6), "A"));
}

struct FolderName {
  const char* path;
  const char* name;  // nullptr: no name
};

class SessionFolderName : public ::testing::TestWithParam<FolderName> {};

TEST_P(SessionFolderName, FollowsTheImportRule) {
  // A leading dot and a trailing ".importing" are removed only if something is left between them.
  // ".a.importing" gives "a", but "..importing" is just the 1 + 10 characters of the two marks, so
  // it stays whole. A trailing slash is ignored, while "/", an empty path and ".." have no name at
  // all.
  auto name = session_folder_name(GetParam().path);
  if (GetParam().name == nullptr) {
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(name.error().to_string(), "not a sealed file: session folder has no name");
  } else {
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, GetParam().name);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionFolderName,
                         ::testing::Values(FolderName{"/p/sessions/Meeting A", "Meeting A"},
                                           FolderName{"/p/sessions/Meeting A/", "Meeting A"},
                                           FolderName{"/p/sessions/.tavik-17.importing", "tavik-17"},
                                           FolderName{"/p/sessions/..importing", "..importing"},
                                           FolderName{"/p/sessions/.a.importing", "a"},
                                           FolderName{"/p/sessions/.ab.importing", "ab"},
                                           FolderName{"/", nullptr}, FolderName{"", nullptr},
                                           FolderName{"/p/..", nullptr}));

// An import works in a hidden folder that later takes its final name. Both names have to derive
// one key, or streams sealed during the import would not open with the final folder's derived key.
TEST(DeriveSessionKeyTest, ImportingFolderDerivesTheFinalFoldersKey) {
  const crypto::Key32 content = key_of(5);
  EXPECT_TRUE(derive_session_key(content, *session_folder_name("/p/sessions/.tavik-9.importing")) ==
              derive_session_key(content, *session_folder_name("/p/sessions/tavik-9")));
}

class EnvelopeTest : public ::testing::Test {
 protected:
  crypto::Key32 m_private = crypto::random_secret<32>();
  PublicKey m_public = crypto::x25519_public_key(m_private);
};

TEST_F(EnvelopeTest, SealsAndOpensWithItsLayout) {
  const auto empty = seal_envelope(m_public, bytes_of("inbox/a"), {});
  // The fixed part of an envelope: 4 bytes of magic, 1 of version, 32 of recipient key, 32 of
  // ephemeral key, 12 of nonce and 16 of tag make 97. The 1000-byte body below gives 1097.
  EXPECT_EQ(empty.size(), 97u);
  auto opened_empty = open_envelope(m_private, bytes_of("inbox/a"), empty);
  ASSERT_TRUE(opened_empty.has_value());
  EXPECT_TRUE(opened_empty->empty());

  const auto plaintext = test::pattern(1000);
  const auto envelope = seal_envelope(m_public, bytes_of("inbox/a"), plaintext);
  ASSERT_EQ(envelope.size(), 1097u);
  EXPECT_EQ(std::string(envelope.begin(), envelope.begin() + 4), "TSE1");
  EXPECT_EQ(envelope[4], 1);
  EXPECT_TRUE(std::equal(m_public.begin(), m_public.end(), envelope.begin() + 5));
  auto opened = open_envelope(m_private, bytes_of("inbox/a"), envelope);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(test::plain(*opened), plaintext);

  const auto again = seal_envelope(m_public, bytes_of("inbox/a"), plaintext);
  // Bytes 0 to 36 hold magic, version and recipient key, which repeat. Bytes 37 to 68 are the
  // ephemeral key, which is new for each envelope.
  EXPECT_TRUE(std::equal(envelope.begin(), envelope.begin() + 37, again.begin()));
  EXPECT_FALSE(std::equal(envelope.begin() + 37, envelope.begin() + 69, again.begin() + 37));
}

// A body sealed part by part, in uneven parts, is the wrap of the whole
// body laid out as the envelope, and opens to it.
TEST_F(EnvelopeTest, SealedInPartsItIsTheEnvelopeOfTheWholePlaintext) {
  const auto plaintext = test::pattern(70'001);
  const crypto::Key32 ephemeral = key_of(9);
  const Nonce nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EnvelopeSealer sealer(m_public, bytes_of("sessions/ab/tavik-1/x"), ephemeral, nonce);
  std::vector<std::uint8_t> envelope(sealer.header().begin(), sealer.header().end());
  // Part sizes run 1, 4, 13, 40 and on up to 29,524, which covers 44,281 bytes; the next would be
  // 88,573, so std::min cuts it to the remaining 25,720. Sizes such as 1, 4 and 13 end inside a
  // 16-byte cipher block, so the sealer must carry its position from one part to the next.
  for (std::size_t at = 0, part = 1; at < plaintext.size(); at += part, part = part * 3 + 1) {
    const std::size_t size = std::min(part, plaintext.size() - at);
    std::vector<std::uint8_t> sealed(plaintext.begin() + static_cast<std::ptrdiff_t>(at),
                                     plaintext.begin() + static_cast<std::ptrdiff_t>(at + size));
    // Input and output are the same buffer: sealing in place is part of what is tested.
    sealer.seal(sealed, sealed);
    envelope.insert(envelope.end(), sealed.begin(), sealed.end());
  }
  // The tag covers the whole body, so it can be taken only after the last part and goes at the
  // very end.
  const auto tag = sealer.finish();
  envelope.insert(envelope.end(), tag.begin(), tag.end());

  // The same ephemeral key and nonce make the one-call wrap repeatable, so the two results can be
  // compared byte for byte.
  const WrapResult wrap = x25519_wrap_with(m_public, bytes_of("sessions/ab/tavik-1/x"), plaintext, ephemeral, nonce);
  std::vector<std::uint8_t> expected = {'T', 'S', 'E', '1', 1};
  expected.insert(expected.end(), m_public.begin(), m_public.end());
  expected.insert(expected.end(), wrap.ephemeral_public_key.begin(), wrap.ephemeral_public_key.end());
  expected.insert(expected.end(), nonce.begin(), nonce.end());
  expected.insert(expected.end(), wrap.ciphertext_and_tag.begin(), wrap.ciphertext_and_tag.end());
  EXPECT_EQ(envelope, expected);
  auto opened = open_envelope(m_private, bytes_of("sessions/ab/tavik-1/x"), envelope);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(test::plain(*opened), plaintext);
}

TEST_F(EnvelopeTest, RefusalsInTheirOrder) {
  const auto envelope = seal_envelope(m_public, bytes_of("ctx"), test::pattern(10));
  EXPECT_EQ(open_envelope(m_private, bytes_of("other"), envelope).error().kind(), SealError::Kind::Auth);
  EXPECT_EQ(open_envelope(crypto::random_secret<32>(), bytes_of("ctx"), envelope).error().kind(),
            SealError::Kind::OtherContentKey);

  // One byte below the 97-byte minimum, so it is refused before its fields are looked at.
  std::vector<std::uint8_t> short_one(envelope.begin(), envelope.begin() + 96);
  EXPECT_EQ(open_envelope(m_private, bytes_of("ctx"), short_one).error().to_string(), "not a sealed file: not a sealed file");
  // Cut to exactly 97 bytes, it passes the length check. The version is then refused before the
  // tag, which the cut has also spoiled.
  auto version = std::vector<std::uint8_t>(envelope.begin(), envelope.begin() + 97);
  version[4] = 2;
  EXPECT_EQ(open_envelope(m_private, bytes_of("ctx"), version).error().format_text(), "sealed file version 2");

  // One byte from each authenticated region of this 107-byte envelope: 37 is in the ephemeral key,
  // 70 in the nonce, 90 is the last ciphertext byte and 106 the last tag byte. Bytes before 37
  // would give other errors, as the checks above show.
  for (std::size_t offset : {37u, 70u, 90u, 106u}) {
    auto damaged = envelope;
    damaged[offset] ^= 1;
    EXPECT_EQ(open_envelope(m_private, bytes_of("ctx"), damaged).error().kind(), SealError::Kind::Auth) << offset;
  }
}

}  // namespace
}  // namespace tavik::sealfile
