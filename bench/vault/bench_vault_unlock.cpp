// Unlock time with the production key derivation (Argon2id, 64 MiB, 3
// passes, 4 lanes): opening keys.vault.json alone, then the whole unlock a
// user waits for (the vault and the content key, two derivations).

#include <benchmark/benchmark.h>

#include <chrono>

#include "tavik/base/base64.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"

#include "tavik/sealfile/key_store.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/unlock.h"

namespace {

constexpr std::string_view PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";

using namespace tavik;

struct Profile {
  testing::TempDir dir;
  Profile() {
    vault::VaultState state;
    if (!vault::create_vault(dir.path(), PASSPHRASE, state)) std::abort();
    if (!vault::content_key_init(dir.path(), state, true)) std::abort();
    sealfile::reset_key_store_for_tests();
  }
};

Profile& profile() {
  static Profile p;
  return p;
}

// Mean seconds of the key derivation alone, measured first in the run.
double g_derivation_seconds = 0;

// The derivation alone, with the vault file's own parameters and salt.
void BM_KeyDerivation(benchmark::State& s) {
  const auto bytes = syncsafe::syncsafe_read(vault::vault_path(profile().dir.path()));
  const auto envelope = vault::parse_vault_envelope(*bytes);
  const auto salt = base::base64_decode(envelope->salt_b64);
  double total = 0;
  for (auto _ : s) {
    const auto start = std::chrono::steady_clock::now();
    if (!vault::derive_envelope_key(PASSPHRASE, *salt, envelope->kdf_params)) s.SkipWithError("derivation failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_derivation_seconds = total / static_cast<double>(s.iterations());
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Opening keys.vault.json: one derivation plus reading, JSON and AES-GCM.
// "overhead_ms" is what the unlock costs beyond the derivation measured
// above in the same run; the target is at most 10 ms.
void BM_UnlockVaultFile(benchmark::State& s) {
  const auto& dir = profile().dir.path();
  double total = 0;
  for (auto _ : s) {
    const auto start = std::chrono::steady_clock::now();
    {
      vault::VaultState state;
      if (!vault::unlock_vault(dir, state, PASSPHRASE)) s.SkipWithError("unlock failed");
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mean = total / static_cast<double>(s.iterations());
  if (g_derivation_seconds > 0) s.counters["overhead_ms"] = (mean - g_derivation_seconds) * 1e3;
}
BENCHMARK(BM_UnlockVaultFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_UnlockWithContentKey(benchmark::State& s) {
  const auto& dir = profile().dir.path();
  for (auto _ : s) {
    vault::VaultState state;
    if (!vault::unlock_vault(dir, state, PASSPHRASE)) s.SkipWithError("unlock failed");
    const auto init = vault::content_key_init(dir, state, true);
    if (!init || init->state != vault::ContentKeyState::Open) s.SkipWithError("content key did not open");
    s.PauseTiming();
    sealfile::reset_key_store_for_tests();
    vault::reset_tried_content_keys_for_tests();
    s.ResumeTiming();
  }
}
BENCHMARK(BM_UnlockWithContentKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
