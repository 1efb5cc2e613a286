/*
 * Builds the state a sync server needs before it will accept the benchmark's phone. The phone's
 * keys and certificate exist before the profile constructor's body runs, which creates the vault,
 * installs a content key pair, records the phone in the saved sync identity and fills in the
 * services. The services hold raw pointers to the vault and pairing state, so the profile must
 * outlive any server using them and stay at one address.
 */
#include "paired_profile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tavik/base/base64.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/tls_certificate.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/vault/vault_files.h"

namespace tavik::bench {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

}  // namespace

// Members are initialised in declaration order, so tls_key must stay declared before cert, which
// is made from it.
BenchPhone::BenchPhone()
    : device(crypto::random_array<16>()),
      key([] {
        sync::SigningKey made{.seed = crypto::random_secret<32>(), .public_key = {}};
        made.public_key = crypto::ed25519_public_key(made.seed);
        return made;
      }()),
      tls_key(crypto::generate_p256_pkcs8().value()),
      cert(crypto::self_signed_certificate(tls_key, {.common_name = "phone", .dns_name = "phone.local",
                                                     .not_before_unix = 1'600'000'000, .not_after_unix = 4'000'000'000})
               .value()) {}

std::string BenchPhone::device_id() const { return sync::device_id_hex(device); }

PairedProfile::PairedProfile() {
  // The cheap key derivation is already in force here, because m_cheap_kdf is a member and is
  // built before this body.
  if (!vault::create_vault(path(), "a passphrase for the benchmark only", m_vault)) fail("the vault could not be made");
  const sealfile::ContentKeyPair pair = sealfile::generate_content_key_pair();
  sealfile::add_content_key(pair.private_key);
  sealfile::set_content_public_key(pair.public_key);

  auto identity = sync::load_sync_identity(path(), m_vault);
  if (!identity) fail("no sync identity");
  sync::PairedPhone paired;
  // The same device_id() fills the phone's request headers, so the record and the requests agree.
  paired.device_id = m_phone.device_id();
  paired.name = "Pixel 9";
  paired.platform = "android";
  paired.ed25519_pub_b64 = base::base64_encode(m_phone.key.public_key);
  paired.tls_cert_der_b64 = base::base64_encode(m_phone.cert);
  paired.paired_at_unix = 1'700'000'000;
  identity->paired.push_back(paired);
  // The pairing was added only to the loaded copy; saving puts it in the profile.
  if (!sync::save_sync_identity(path(), m_vault, *identity)) fail("the identity could not be saved");

  m_services.profile = path();
  m_services.vault = &m_vault;
  m_services.pairing = &m_pairing;
  m_services.port = 0;
  m_services.routes.sessions_folder = path() / "sessions";
  std::filesystem::create_directories(m_services.routes.sessions_folder);
  // Accepts every event and reports success, as no interface is listening.
  m_services.emit = [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; };
}

}  // namespace tavik::bench
