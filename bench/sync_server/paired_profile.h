#pragma once
// What a sync server benchmark starts from: a temporary profile (TMPDIR)
// with an open vault (cheap key derivation), a content key, and one phone
// paired with its Ed25519 key and TLS certificate, so that the server
// listens; and the server's services on that profile (request work on a
// thread of its own each, unless the benchmark sets a pool).

#include <array>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/server/sync_server.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_state.h"

namespace tavik::bench {

struct BenchPhone {
  BenchPhone();
  std::array<std::uint8_t, 16> device{};
  sync::SigningKey key;
  crypto::SecretBytes tls_key;
  std::vector<std::uint8_t> cert;
  std::string device_id() const;
};

class PairedProfile {
 public:
  // Exits the program with a line on standard error when a step fails.
  PairedProfile();

  const std::filesystem::path& path() const { return m_dir.path(); }
  const BenchPhone& phone() const { return m_phone; }
  // The server's services on this profile, listening on any free port.
  const sync::SyncServerServices& services() const { return m_services; }
  sync::SyncServerServices& services() { return m_services; }

 private:
  testing::TempDir m_dir;
  vault::ScopedSealKdfParamsForTests m_cheap_kdf{vault::KdfParams{8192, 1, 1}};
  vault::VaultState m_vault;
  BenchPhone m_phone;
  sync::PairingState m_pairing;
  sync::SyncServerServices m_services;
};

}  // namespace tavik::bench
