// Unlock time with the production key derivation (Argon2id, 64 MiB, 3
// passes, 4 lanes): opening keys.vault.json alone, then the whole unlock a
// user waits for (the vault and the content key, two derivations).

#include <benchmark/benchmark.h>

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

void BM_UnlockVaultFile(benchmark::State& s) {
  const auto& dir = profile().dir.path();
  for (auto _ : s) {
    vault::VaultState state;
    if (!vault::unlock_vault(dir, state, PASSPHRASE)) s.SkipWithError("unlock failed");
  }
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
