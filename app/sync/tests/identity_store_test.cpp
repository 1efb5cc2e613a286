// The sync identity store: minting on first use, the sealed file, the
// cache, older and newer schemas, and what happens when something other
// than the identity file stands at its path.

#include "tavik/sync/identity/sync_identity_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "link_fixture.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/tls_certificate.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/link_labels.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/unlock.h"

namespace tavik::sync {
namespace {

namespace fs = std::filesystem;
using test::LinkFixture;
using test::read_file;
using test::write_file;

// The file content of a plaintext sealed under a passphrase.
std::string sealed_file(std::string_view plaintext, std::string_view passphrase) {
  // Sealing goes through the vault's own functions, so the tests can plant files that the store
  // opens like its own.
  auto envelope = vault::seal_with_passphrase(crypto::as_bytes(plaintext), passphrase);
  EXPECT_TRUE(envelope);
  return vault::serialize_vault_envelope(*envelope).value();
}

// The plaintext of an identity file.
std::string opened_file(const fs::path& path, std::string_view passphrase) {
  auto envelope = vault::parse_vault_envelope(read_file(path));
  EXPECT_TRUE(envelope);
  auto plaintext = vault::open_passphrase_envelope(*envelope, passphrase);
  EXPECT_TRUE(plaintext);
  // A failed opening yields an empty text, so the caller's comparison fails as well instead of
  // reading a missing value.
  return plaintext ? std::string(plaintext->begin(), plaintext->end()) : std::string();
}

// A plaintext of the given schema with small stand-in keys.
std::string identity_text(std::uint32_t schema, std::string_view rest = R"(,"paired":[])") {
  return R"({"schema_version":)" + std::to_string(schema) +
         R"(,"device_id":"00112233445566778899aabbccddeeff","ed25519_seed_b64":"U0VFRA==",)"
         R"("x25519_secret_b64":"WDI=","tls_key_der_b64":"S0VZ","tls_cert_der_b64":"Q0VSVA==")" +
         std::string(rest) + "}";
}

// A paired phone with its fields filled and display_name left unset; tests tell phones apart by
// the id passed in.
PairedPhone phone(std::string id) {
  PairedPhone out;
  out.device_id = std::move(id);
  out.name = "Pixel";
  out.platform = "android";
  out.ed25519_pub_b64 = std::string(44, 'A');
  out.tls_cert_der_b64 = "Q0U=";
  out.pairing_key_b64 = vault::SecretText(std::string(43, 'B') + "=");
  out.service_uuid = "s";
  out.wake_uuid = "w";
  out.address_uuid = "a";
  out.paired_at_unix = 1'700'000'000;
  return out;
}

// Counts the direct entries of any type, so a leftover temporary file shows up as one too many.
std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class IdentityStore : public LinkFixture {};

TEST_F(IdentityStore, FirstLoadMintsWritesAndCachesANewIdentity) {
  const auto identity = load_sync_identity(profile(), vault());
  ASSERT_TRUE(identity) << display_app_error(identity.error());
  EXPECT_EQ(identity->schema_version, 2U);
  // Sixteen bytes written as two hex digits each.
  EXPECT_TRUE(std::regex_match(identity->device_id, std::regex("[0-9a-f]{32}")));
  EXPECT_FALSE(identity->ed25519_seed_b64.empty());
  EXPECT_FALSE(identity->x25519_secret_b64.empty());
  EXPECT_FALSE(identity->tls_key_der_b64.empty());
  EXPECT_FALSE(identity->tls_cert_der_b64.empty());
  EXPECT_TRUE(identity->paired.empty());
  // The name carries the machine's host name, which is desk-test here, so machines sharing a
  // profile folder keep separate identities.
  EXPECT_EQ(identity_file().filename(), "sync.desk-test.vault.json");
  ASSERT_TRUE(fs::is_regular_file(identity_file()));
  // The file holds the compact record, sealed with the vault passphrase.
  EXPECT_EQ(parse_sync_identity(opened_file(identity_file(), test::PASSPHRASE)).value(), *identity);

  // The second load does not read the disk: it is served with the file gone.
  fs::remove(identity_file());
  EXPECT_EQ(load_sync_identity(profile(), vault()).value(), *identity);
}

TEST_F(IdentityStore, MintedKeysAndCertificateFitTogether) {
  const auto identity = load_sync_identity(profile(), vault()).value();
  const auto certificate = base::base64_decode(identity.tls_cert_der_b64).value();
  const auto facts = crypto::inspect_certificate(certificate);
  ASSERT_TRUE(facts) << facts.error().message;
  // The certificate is tied to the identity by this DNS name, which repeats the device id.
  EXPECT_EQ(facts->dns_names, std::vector<std::string>{"tavik-" + identity.device_id});
  EXPECT_EQ(facts->common_name, labels::CERTIFICATE_COMMON_NAME);
  // The validity dates are constants and do not depend on when the identity was minted.
  EXPECT_EQ(facts->not_before_unix, 157766400);   // 1975-01-01
  EXPECT_EQ(facts->not_after_unix, 4102358400);   // 2099-12-31
  EXPECT_FALSE(facts->is_ca);
  EXPECT_TRUE(facts->self_signature_valid);

  // The hash of the key's public key info is that of the certificate's.
  EXPECT_EQ(identity_spki_sha256_b64(identity).value(), base::base64_encode(crypto::sha256(facts->spki_der)));
  // The secret fields give up their text only through reveal(), and both secrets have to decode to
  // 32 bytes.
  EXPECT_EQ(base::base64_decode(identity.ed25519_seed_b64.reveal())->size(), 32U);
  EXPECT_EQ(base::base64_decode(identity.x25519_secret_b64.reveal())->size(), 32U);
  // Base64 turns 32 bytes into eleven groups of four characters, which makes 44.
  EXPECT_EQ(identity_x25519_public_b64(identity)->size(), 44U);
  // The stored seed is enough: the public key is derived from it and has to agree with the one in
  // the signing key.
  EXPECT_EQ(signing_key(identity)->public_key, crypto::ed25519_public_key(signing_key(identity)->seed));
}

TEST_F(IdentityStore, ALockedVaultServesNothingEvenFromTheCache) {
  // Fills the cache first, so the refusal below shows that the lock is checked before a cached
  // identity is handed out.
  ASSERT_TRUE(load_sync_identity(profile(), vault()));
  lock();
  const auto locked = load_sync_identity(profile(), vault());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), AppError::vault_locked());
}

TEST_F(IdentityStore, AnOpenVaultWithoutItsPassphraseIsAConfigError) {
  // The vault stays unlocked but can no longer seal a file, so the load has to fail before an
  // identity is minted that could not be stored.
  vault().clear_passphrase();
  EXPECT_EQ(load_sync_identity(profile(), vault()).error(), AppError::config("vault passphrase not available"));
  EXPECT_FALSE(fs::exists(identity_file()));
}

TEST_F(IdentityStore, ASchemaOneFileIsReplacedAndEveryPhoneRepairs) {
  // Sealed with the right passphrase and otherwise readable, so the schema number alone leads to
  // the replacement.
  write_file(identity_file(), sealed_file(identity_text(1, R"(,"paired":[])"), test::PASSPHRASE));
  const std::string old_bytes = read_file(identity_file());
  const auto identity = load_sync_identity(profile(), vault());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->schema_version, 2U);
  // A new device id shows that the old record was discarded, not upgraded in place.
  EXPECT_NE(identity->device_id, "00112233445566778899aabbccddeeff");
  EXPECT_TRUE(identity->paired.empty());
  EXPECT_NE(read_file(identity_file()), old_bytes);
  const auto records = m_log.records();
  // Exactly one warning: the replacement drops the existing pairings and has to be visible in the
  // log, without being repeated.
  EXPECT_EQ(std::ranges::count_if(records,
                                  [](const auto& r) {
                                    return r.level == base::LogLevel::Warn &&
                                           r.message == "sync identity schema 1 replaced; every phone re-pairs";
                                  }),
            1);
}

// The bytes may start with "plain:" or "other:", which asks the test to seal the rest with the
// vault's passphrase or with another one. Without a prefix they are written as they stand.
struct RefusedFile {
  std::string name;
  std::string bytes;  // the file as written
  std::string error;  // the Config message, or its beginning when it ends in "..."
};

class RefusedIdentityFiles : public LinkFixture, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedIdentityFiles, AreRefusedAndStayAsTheyAre) {
  // A copy, because sealing replaces the text and the final comparison needs the bytes that were
  // really written.
  std::string bytes = GetParam().bytes;
  // Both prefixes are six characters long, hence the cut at 6.
  if (bytes.starts_with("plain:")) bytes = sealed_file(bytes.substr(6), test::PASSPHRASE);
  if (bytes.starts_with("other:")) bytes = sealed_file(bytes.substr(6), test::OTHER_PASSPHRASE);
  write_file(identity_file(), bytes);
  const auto loaded = load_sync_identity(profile(), vault());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), foundation::AppErrorKind::Config);
  const std::string& expected = GetParam().error;
  // An expectation ending in dots is compared without them, so "column ..." matches whatever
  // column the parser reports.
  if (expected.ends_with("...")) {
    EXPECT_TRUE(loaded.error().text().starts_with(expected.substr(0, expected.size() - 3))) << loaded.error().text();
  } else {
    EXPECT_EQ(loaded.error().text(), expected);
  }
  // A refused file has to survive byte for byte, since overwriting it would lose an identity that
  // another version or passphrase could still open.
  EXPECT_EQ(read_file(identity_file()), bytes);
  EXPECT_EQ(files_in(profile()), 2U);  // the vault and the identity, nothing minted beside them
}

// The messages show how far each file got. Text that is no envelope fails before any decryption,
// the other passphrase fails on opening, and the remaining rows open correctly and are refused for
// their schema or their payload.
INSTANTIATE_TEST_SUITE_P(
    IdentityStore, RefusedIdentityFiles,
    ::testing::Values(
        RefusedFile{"NewerSchema", "plain:" + identity_text(3), "sync identity schema 3 is from a newer Tavik"},
        RefusedFile{"AnotherPassphrase", "other:" + identity_text(2),
                    "sync identity: authentication failed — wrong passphrase or corrupted vault"},
        RefusedFile{"NoDeviceId",
                    R"(plain:{"schema_version":2,"ed25519_seed_b64":"U0VFRA==","x25519_secret_b64":"WDI=",)"
                    R"("tls_key_der_b64":"S0VZ","tls_cert_der_b64":"Q0VSVA=="})",
                    "sync identity payload: missing field `device_id` at line 1 column ..."},
        RefusedFile{"DuplicateMember", "plain:" + identity_text(2, R"(,"device_id":"x")"),
                    "sync identity payload: duplicate field `device_id` at line 1 column ..."},
        RefusedFile{"ArrayPayload", "plain:[]", "sync identity payload: invalid type: sequence, expected struct "
                                                "SyncIdentity at line 1 column ..."},
        RefusedFile{"NotAnEnvelope", "not json", "expected ident at line 1 column 2"}),
    [](const auto& info) { return info.param.name; });

TEST_F(IdentityStore, APlaintextWithoutPairedLoadsWithNoPhones) {
  // The empty rest drops the paired member altogether; the device id below proves that the record
  // was loaded and not replaced.
  write_file(identity_file(), sealed_file(identity_text(2, ""), test::PASSPHRASE));
  const auto identity = load_sync_identity(profile(), vault());
  ASSERT_TRUE(identity) << display_app_error(identity.error());
  EXPECT_EQ(identity->device_id, "00112233445566778899aabbccddeeff");
  EXPECT_TRUE(identity->paired.empty());
}

TEST_F(IdentityStore, UnknownMembersAndDisplayNamesSurviveALoadAndASave) {
  const std::string phone_fields =
      R"("device_id":"p","name":"n","platform":"ios","ed25519_pub_b64":"RUQ=","tls_cert_der_b64":"Q0U=",)"
      R"("pairing_key_b64":"UEs=","service_uuid":"s","wake_uuid":"w","address_uuid":"a","paired_at_unix":5)";
  // Unknown members stand at the top level and inside both phones, and the first phone has a null
  // display_name while the second has a real one.
  write_file(identity_file(),
             sealed_file(identity_text(2, R"(,"zed":true,"paired":[{)" + phone_fields + R"(,"foo":1,"display_name":null},{)" +
                                              phone_fields + R"(,"display_name":"Mine","bar":[2]}],"foo":1)"),
                         test::PASSPHRASE));
  auto identity = load_sync_identity(profile(), vault()).value();
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  // Unknown members are written after the known ones and in sorted order: zed came first in the
  // file and now follows foo. The null display_name is dropped, and "Mine" stays.
  EXPECT_EQ(opened_file(identity_file(), test::PASSPHRASE),
            identity_text(2, R"(,"paired":[{)" + phone_fields + R"(,"foo":1},{)" + phone_fields +
                                 R"(,"display_name":"Mine","bar":[2]}],"foo":1,"zed":true)"));
}

// Saves a phone with a display name, then reads the identity back from disk and compares the whole
// record.
TEST_F(IdentityStore, APairedPhoneIsWrittenClosedAndReadBack) {
  auto identity = load_sync_identity(profile(), vault()).value();
  identity.paired.push_back(phone("phone-1"));
  identity.paired.back().display_name = "Work phone";
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));

  // A new process: nothing cached, the vault opened again.
  invalidate_identity_cache();
  // Locking alone would make the load fail, so the vault is unlocked again, which also restores
  // the passphrase needed to open the file.
  lock();
  ASSERT_TRUE(vault::unlock_vault(profile(), vault(), test::PASSPHRASE));
  const auto reopened = load_sync_identity(profile(), vault());
  ASSERT_TRUE(reopened) << display_app_error(reopened.error());
  EXPECT_EQ(*reopened, identity);
}

TEST_F(IdentityStore, AfterTheCacheIsForgottenTheNextLoadReadsTheFile) {
  const auto first = load_sync_identity(profile(), vault()).value();
  // Another identity's file takes its place behind the store's back.
  write_file(identity_file(), sealed_file(identity_text(2), test::PASSPHRASE));
  // The file now holds another identity, but the cached one is still served; a change on disk is
  // noticed only after the cache is dropped.
  EXPECT_EQ(load_sync_identity(profile(), vault())->device_id, first.device_id);
  invalidate_identity_cache();
  EXPECT_EQ(load_sync_identity(profile(), vault())->device_id, "00112233445566778899aabbccddeeff");
}

TEST_F(IdentityStore, TwoFirstLoadsAtOnceMakeOneIdentity) {
  // Optional, so that each thread can fill in its own result and neither needs a value before it
  // starts.
  std::optional<AppResult<SyncIdentity>> a;
  std::optional<AppResult<SyncIdentity>> b;
  {
    // Both threads are joined at the end of this block, so the results are read only after they
    // are finished.
    std::jthread first([&] { a = load_sync_identity(profile(), vault()); });
    std::jthread second([&] { b = load_sync_identity(profile(), vault()); });
  }
  ASSERT_TRUE(*a && *b);
  // If the loads did not exclude each other, both could find no file and mint, and one caller
  // would hold an identity that the file does not contain.
  EXPECT_EQ((*a)->device_id, (*b)->device_id);
  EXPECT_EQ(parse_sync_identity(opened_file(identity_file(), test::PASSPHRASE))->device_id, (*a)->device_id);
  EXPECT_EQ(files_in(profile()), 2U);  // the vault and one identity, no temporary left
}

TEST_F(IdentityStore, AFailedSaveKeepsTheFileAndTheCache) {
  auto identity = load_sync_identity(profile(), vault()).value();
  // Saved normally first, so that file and cache hold a known state for the failed save to
  // preserve.
  identity.paired.push_back(phone("kept"));
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  const std::string stored = read_file(identity_file());

  auto changed = identity;
  changed.paired.push_back(phone("lost"));
  {
    // Lets the other file operations pass and fails the rename with EIO, the step that would put
    // the new content in place. The faults end with the block, so the loads below run normally.
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const fs::path&) { return op == syncsafe::FileOp::Rename ? EIO : 0; },
        [](std::uint64_t) {});
    const auto saved = save_sync_identity(profile(), vault(), changed);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), foundation::AppErrorKind::Io);
  }
  EXPECT_EQ(read_file(identity_file()), stored);
  // The cache must not run ahead of the disk: it still returns the record without "lost", and so
  // does the fresh read after it is dropped.
  EXPECT_EQ(load_sync_identity(profile(), vault()).value(), identity);
  invalidate_identity_cache();
  EXPECT_EQ(load_sync_identity(profile(), vault()).value(), identity);
}

TEST_F(IdentityStore, AFolderAtThePathIsRefusedNotReplaced) {
  // The path is taken, though not by a file. Treating that as "no identity yet" would mint a new
  // one, so the load has to fail.
  fs::create_directory(identity_file());
  const auto loaded = load_sync_identity(profile(), vault());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), foundation::AppErrorKind::Config);
  EXPECT_NE(loaded.error().text().find("is a folder"), std::string::npos) << loaded.error().text();
  EXPECT_TRUE(fs::is_directory(identity_file()));
}

TEST_F(IdentityStore, ALinkAtThePathIsRefusedNotFollowedOrReplaced) {
  const fs::path target = profile() / "elsewhere.json";
  // The target is a valid identity under the right passphrase, so following the link would
  // succeed. The refusal is therefore due to the link alone.
  write_file(target, sealed_file(identity_text(2), test::PASSPHRASE));
  fs::create_symlink(target, identity_file());
  const auto loaded = load_sync_identity(profile(), vault());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text().find("is a link"), std::string::npos) << loaded.error().text();
  EXPECT_TRUE(fs::is_symlink(identity_file()));
}

TEST_F(IdentityStore, AnEntryThatCannotBeExaminedIsRefusedNotReplaced) {
  // The profile path names a file: the identity path below it cannot be
  // examined (not a folder), which is not the same as "nothing there".
  const fs::path file_profile = profile() / "profile-is-a-file";
  write_file(file_profile, "x");
  const auto loaded = load_sync_identity(file_profile, vault());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), foundation::AppErrorKind::Config);
  EXPECT_NE(loaded.error().text().find("cannot examine"), std::string::npos) << loaded.error().text();
  // The file that stands in for the folder is left with its content.
  EXPECT_EQ(read_file(file_profile), "x");
}

TEST_F(IdentityStore, APassphraseTheEnvelopeRefusesFailsTheMintAndStoresNothing) {
  // Too short for the envelope to accept, so the failure comes while sealing the new identity,
  // after the vault has counted as open.
  vault().set_passphrase("short");
  const auto loaded = load_sync_identity(profile(), vault());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().text().starts_with("sync identity: passphrase")) << loaded.error().text();
  EXPECT_FALSE(fs::exists(identity_file()));
  // Nothing was cached: the next load mints again, now with a good passphrase.
  vault().set_passphrase(test::PASSPHRASE);
  EXPECT_TRUE(load_sync_identity(profile(), vault()));
}

TEST(IdentityPaths, NameTheMachine) {
  // With no host name available the paths fall back to "unknown-machine" instead of failing. The
  // override ends with the test.
  platform::ScopedHostNameForTests host(std::nullopt);
  EXPECT_EQ(identity_path("/p"), fs::path("/p/sync.unknown-machine.vault.json"));
  EXPECT_EQ(inbox_root("/p"), fs::path("/p/sync.unknown-machine.inbox"));
}

TEST(IdentityKeys, DeviceIdsAreLowercaseHexInByteOrder) {
  // The bytes include 0x00, 0x01 and 0x09, whose leading zeros must be kept: each byte gives two
  // digits, or the id would fall short of 32 characters.
  const std::array<std::uint8_t, 16> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff,
                                              0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x09};
  EXPECT_EQ(device_id_hex(bytes), "00017f80abcdefff1020304050607009");
}

}  // namespace
}  // namespace tavik::sync
