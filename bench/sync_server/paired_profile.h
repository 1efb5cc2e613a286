#pragma once
// What a sync server benchmark starts from: a temporary profile (TMPDIR)
// with an open vault (cheap key derivation), a content key, and one phone
// paired with its Ed25519 key and TLS certificate, so that the server
// listens; and the server's services on that profile, with the shell's
// kind of pool for blocking work.

#include <algorithm>
#include <array>
#include <filesystem>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

// The application's pool for blocking work, as the shell makes it: a few
// workers taking closures from one queue, so request work does not pay
// for a thread of its own.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned workers);
  ~BlockingPool();
  void spawn(std::function<void()> task);

 private:
  void run(std::stop_token stop);

  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::jthread> m_workers;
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
  BlockingPool m_pool{std::max(2u, std::min(8u, std::thread::hardware_concurrency()))};
  sync::SyncServerServices m_services;
};

}  // namespace tavik::bench
