#pragma once
// The thread that keeps the sealed sync identity close behind the replay
// guard's record, off every request's path: it seals the generation the
// guard has reached (seal_replay_guard) once
// SEAL_AFTER_WRITES writes are not sealed, or once writes have stopped
// for SEAL_AFTER_IDLE. A record and its vouch put back together after a
// kill then let only the requests of the last moments before it be
// replayed (replay_guard.h). Each seal is a passphrase key derivation
// (Argon2): no request waits for it, and a phone that syncs without a
// pause costs one every SEAL_AFTER_WRITES requests.
//
// The owner (the sync server's handle) keeps it while it may start a
// listener; its destruction ends the waits and joins the thread, after a
// seal in progress. The stop's own seal (close_replay_guard) is the
// owner's.
//
// Thread contract: construct and destroy on any thread but its own; the
// thread ("tavik-replay-seal", started at construction) takes the guard's
// lock only to read, never across a seal.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "tavik/vault/vault_state.h"

namespace tavik::sync {

inline constexpr std::uint64_t SEAL_AFTER_WRITES = 64;
inline constexpr std::chrono::milliseconds SEAL_AFTER_IDLE{2000};

class ReplaySealer {
 public:
  struct Timing {
    std::uint64_t writes = SEAL_AFTER_WRITES;
    std::chrono::milliseconds idle = SEAL_AFTER_IDLE;
  };

  ReplaySealer(std::filesystem::path profile, vault::VaultState& vault, Timing timing);
  ReplaySealer(std::filesystem::path profile, vault::VaultState& vault)
      : ReplaySealer(std::move(profile), vault, Timing{}) {}
  ~ReplaySealer();
  ReplaySealer(const ReplaySealer&) = delete;
  ReplaySealer& operator=(const ReplaySealer&) = delete;

 private:
  void run(std::stop_token stop);

  std::filesystem::path m_profile;
  vault::VaultState& m_vault;
  Timing m_timing;
  // The guard's write count when the last seal began (under the count's
  // lock).
  std::uint64_t m_sealed_writes = 0;
  // Last: it ends before what it reaches.
  std::jthread m_thread;
};

}  // namespace tavik::sync
