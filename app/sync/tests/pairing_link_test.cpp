// The link step that completes a pairing: its MAC, the checks of the
// request, the phone's stored name and platform, and the Bluetooth link
// keys both sides derive.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <regex>

#include "link_fixture.h"
#include "phone_side.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/link_labels.h"
#include "tavik/sync/pairing/pairing_link.h"

namespace tavik::sync {
namespace {

using test::b64;
using test::finish_body;
using test::PhoneSide;

// HKDF-SHA256 (extract, then expand) as OpenSSL computes it, over the
// info `label` || desktop key || phone key.
std::vector<std::uint8_t> openssl_hkdf(std::string_view salt, std::span<const std::uint8_t> key, std::string_view label,
                                       std::span<const std::uint8_t> desktop, std::span<const std::uint8_t> phone,
                                       std::size_t length) {
  // The parts are joined without separators or lengths, so their order is part of the result:
  // swapping the two keys gives different output.
  std::vector<std::uint8_t> info(label.begin(), label.end());
  info.insert(info.end(), desktop.begin(), desktop.end());
  info.insert(info.end(), phone.begin(), phone.end());
  std::vector<std::uint8_t> out(length);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  // Goes in as the size of the buffer and comes back as the number of bytes derived, which the
  // last condition compares with the request.
  std::size_t written = length;
  // The chain stops at the first step that fails, so a null context is never used and no step runs
  // on a half-configured one.
  const bool made = context != nullptr && EVP_PKEY_derive_init(context) == 1 &&
                    EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(context, reinterpret_cast<const unsigned char*>(salt.data()),
                                                static_cast<int>(salt.size())) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_key(context, key.data(), static_cast<int>(key.size())) == 1 &&
                    EVP_PKEY_CTX_add1_hkdf_info(context, info.data(), static_cast<int>(info.size())) == 1 &&
                    EVP_PKEY_derive(context, out.data(), &written) == 1 && written == length;
  // Reached on success and failure alike; OpenSSL accepts null here.
  EVP_PKEY_CTX_free(context);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(made);
  return out;
}

// An identifier as the phone writes it: 16 bytes with the version and
// variant bits set, in lowercase hexadecimal groups of 8, 4, 4, 4 and 12.
std::string uuid_text(std::vector<std::uint8_t> bytes) {
  // The high half of byte 6 becomes 4 and the low half stays: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, so its first digit is 8, 9, a or b: 0xFF turns into
  // 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Two digits per byte put the dashes after 8, 12, 16 and 20 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 0x0F];
  }
  return text;
}

// The link keys come from HKDF over the pairing key with the desktop's key
// before the phone's in every info, as the phone derives them: computed
// here with OpenSSL from fixed inputs.
TEST(PairLinkKeys, AreHkdfWithTheDesktopKeyBeforeThePhoneKey) {
  std::array<std::uint8_t, 32> secret{}, desktop{}, phone{};
  // The three inputs share no byte value: the secret runs over 00 to 1F, the desktop key over C0
  // to DF and the phone key over 50 to 6F. Mixing up any two of them therefore changes the
  // expected output.
  for (std::size_t i = 0; i < 32; ++i) {
    secret[i] = static_cast<std::uint8_t>(i);
    desktop[i] = static_cast<std::uint8_t>(0xD0 ^ i);
    phone[i] = static_cast<std::uint8_t>(0x50 + i);
  }
  const crypto::Key32 key{std::span<const std::uint8_t, 32>(secret)};
  const auto keys = derive_v1_payload_keys(key, desktop, phone);
  // Holds salt, secret and key order fixed, so the four derived values differ only in label and
  // length.
  const auto expected = [&](std::string_view label, std::size_t length) {
    return openssl_hkdf(labels::V1_SALT, secret, label, desktop, phone, length);
  };
  const auto payload = expected(labels::PAYLOAD_KEY_INFO, 32);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), keys.payload_key.bytes().begin()));
  EXPECT_EQ(keys.service_uuid, uuid_text(expected(labels::SERVICE_UUID_INFO, 16)));
  EXPECT_EQ(keys.wake_uuid, uuid_text(expected(labels::WAKE_UUID_INFO, 16)));
  EXPECT_EQ(keys.address_uuid, uuid_text(expected(labels::ADDRESS_UUID_INFO, 16)));
}

class PairLink : public test::LinkFixture {
 protected:
  // Plays the phone: the MAC is computed over the very body that is sent, with the same key. A
  // refusal from here therefore comes from the content of the request, not from its MAC.
  std::expected<sync::PairLink, PairingError> link(const PairRequest& request) {
    const std::string body = finish_body(request);
    return pair_v1(m_identity, m_key, 1'800'000'000, body, test::pair_mac_b64(m_key, body), "desk", 7845);
  }

  // Depends on profile() and vault() from the base class, which is constructed before this member.
  // GoogleTest builds a new fixture for each test, so the random pairing key differs from test to
  // test.
  SyncIdentity m_identity = load_sync_identity(profile(), vault()).value();
  crypto::Key32 m_key = crypto::random_secret<32>();
  PhoneSide m_phone;
};

TEST_F(PairLink, NameAndPlatformAreTrimmedAndCutByCharacters) {
  struct Case {
    std::string name, platform, stored_name, stored_platform;
  };
  const std::string hundred(100, 'n');
  std::string eighty_wide;
  // 80 characters but 240 bytes, so a limit counted in bytes would cut it. The case then appends
  // an "x" as the 81st character, and only that one is dropped.
  for (int i = 0; i < 80; ++i) eighty_wide += "\xe2\x82\xac";  // three bytes each
  // Trimming also covers the no-break space U+00A0, not just ASCII blanks. Names keep 80
  // characters and platforms 32.
  const std::vector<Case> cases = {
      {" \t My phone \r\n", "\u00a0android ", "My phone", "android"},
      {hundred, std::string(40, 'p'), std::string(80, 'n'), std::string(32, 'p')},
      {eighty_wide + "x", "ios", eighty_wide, "ios"},
  };
  for (const Case& c : cases) {
    PairRequest request = m_phone.pair_request();
    request.name = c.name;
    request.platform = c.platform;
    const auto linked = link(request);
    // Has to be fatal, since the next lines read through the result.
    ASSERT_TRUE(linked) << c.name;
    EXPECT_EQ(linked->phone.name, c.stored_name);
    EXPECT_EQ(linked->phone.platform, c.stored_platform);
  }
}

TEST_F(PairLink, RefusesWhatTheStepChecks) {
  const std::string body = finish_body(m_phone.pair_request());
  const auto mac = base::base64_decode(test::pair_mac_b64(m_key, body)).value();
  // The body stays valid while the header varies, so each refusal is due to the header alone.
  const auto with_mac = [&](const std::string& header) {
    return pair_v1(m_identity, m_key, 0, body, header, "desk", 7845);
  };
  // All 31 bytes are right, so a comparison over just the supplied length would accept them.
  EXPECT_EQ(with_mac(b64(std::span(mac).first(31))).error(), PairingError::BadMac);
  std::vector<std::uint8_t> longer = mac;
  // The opposite case: the correct MAC followed by one extra byte, which a comparison over just
  // the expected length would miss.
  longer.push_back(0);
  EXPECT_EQ(with_mac(b64(longer)).error(), PairingError::BadMac);
  // Text that is not base64 counts as a bad MAC, not as a malformed request.
  EXPECT_EQ(with_mac("%%%").error(), PairingError::BadMac);

  PairRequest not_a_point = m_phone.pair_request();
  // Has the full 32 bytes, so a length check alone would let it through; the key must be decoded
  // as a curve point to be refused.
  Bytes32 bad{};
  bad.fill(0xFF);  // y above the field prime
  not_a_point.ed25519_pub_b64 = b64(bad);
  EXPECT_EQ(link(not_a_point).error(), PairingError::Malformed);
  PairRequest empty_cert = m_phone.pair_request();
  empty_cert.tls_cert_der_b64.clear();
  EXPECT_EQ(link(empty_cert).error(), PairingError::Malformed);
}

// The pairing key is random here, so the test checks relations between results; the fixed-input
// test compares the values.
TEST_F(PairLink, TheLinkKeysAreFixedByTheSecretAndBothKeys) {
  const auto desktop = signing_key(m_identity).value().public_key;
  const auto first = derive_v1_payload_keys(m_key, desktop, m_phone.ed25519_pub);
  const auto again = derive_v1_payload_keys(m_key, desktop, m_phone.ed25519_pub);
  EXPECT_EQ(first.service_uuid, again.service_uuid);
  EXPECT_TRUE(first.payload_key == again.payload_key);
  // The 4 and the [89ab] are the version and variant digits.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto* id : {&first.service_uuid, &first.wake_uuid, &first.address_uuid}) {
    EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
  }
  EXPECT_NE(first.service_uuid, first.wake_uuid);
  EXPECT_NE(first.wake_uuid, first.address_uuid);
  // Only the desktop key changes, so the differences below show that it enters the derivation.
  const auto other_desktop = crypto::ed25519_public_key(crypto::random_secret<32>());
  const auto other = derive_v1_payload_keys(m_key, other_desktop, m_phone.ed25519_pub);
  EXPECT_NE(other.service_uuid, first.service_uuid);
  EXPECT_FALSE(other.payload_key == first.payload_key);

  const auto linked = link(m_phone.pair_request());
  ASSERT_TRUE(linked);
  // Base64 turns 32 bytes into 11 groups of four characters, 44 in all; the 64-byte signature
  // below takes 22 groups, 88 characters.
  EXPECT_EQ(linked->phone.pairing_key_b64.reveal().size(), 44U);
  // The stored key is the one the phone derives from this desktop's key
  // and its own.
  const auto stored =
      openssl_hkdf(labels::V1_SALT, m_key.bytes(), labels::PAYLOAD_KEY_INFO, desktop, m_phone.ed25519_pub, 32);
  EXPECT_EQ(linked->phone.pairing_key_b64.reveal(), b64(stored));
  EXPECT_EQ(linked->signature_b64.size(), 88U);
  // Pairing stores the name the phone sent and leaves display_name unset.
  EXPECT_FALSE(linked->phone.display_name.has_value());
}

}  // namespace
}  // namespace tavik::sync
