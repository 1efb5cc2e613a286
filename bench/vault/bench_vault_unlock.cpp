// Unlock time with the production key derivation (Argon2id, 64 MiB, 3
// passes, 4 lanes): the derivation beside libargon2's own hash of the same
// inputs (its anchor, in libargon2's own memory), then opening
// keys.vault.json alone, then the whole unlock a user waits for (the vault
// and the content key, two derivations).

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "tavik/base/base64.h"
#include "tavik/crypto/argon2id.h"
#include "tavik/crypto/secret.h"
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

// Mean seconds of the key derivation alone and of its anchor, measured
// first in the run.
double g_derivation_seconds = 0;
double g_anchor_seconds = 0;

struct Inputs {
  vault::KdfParams params;
  std::vector<std::uint8_t> salt;
};

// The vault file's own parameters and salt.
const Inputs& inputs() {
  static const Inputs read = [] {
    const auto bytes = syncsafe::syncsafe_read(vault::vault_path(profile().dir.path()));
    const auto envelope = vault::parse_vault_envelope(*bytes);
    const auto salt = base::base64_decode(envelope->salt_b64);
    return Inputs{envelope->kdf_params, *salt};
  }();
  return read;
}

bool anchor_derivation() {
  const Inputs& in = inputs();
  std::uint8_t out[32];
  return argon2id_hash_raw(in.params.iterations, in.params.memory_kib, in.params.parallelism, PASSPHRASE.data(),
                           PASSPHRASE.size(), in.salt.data(), in.salt.size(), out, sizeof out) == ARGON2_OK;
}

bool our_derivation() { return vault::derive_envelope_key(PASSPHRASE, inputs().salt, inputs().params).has_value(); }

// The Argon2 hash beneath it, as the anchor's (the derivation's key is
// held in locked memory of its own, which its peak would count).
bool our_argon2_hash() {
  const Inputs& in = inputs();
  std::uint8_t out[32];
  return crypto::argon2id(crypto::as_bytes(PASSPHRASE), in.salt,
                          {.time_cost = in.params.iterations, .memory_kib = in.params.memory_kib,
                           .parallelism = in.params.parallelism},
                          out)
      .has_value();
}

// This process's peak resident memory in KiB (VmHWM); -1 when unknown.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// What `work`, run once in a child of this process, adds to the child's
// peak resident memory (MiB); -1 when it could not be measured.
double peak_growth_mib(const std::function<bool()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    const long before = peak_kib();
    const bool worked = work();
    const long growth = worked && before >= 0 ? peak_kib() - before : -1;
    (void)!::write(pipe_ends[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  long growth = -1;
  if (pid < 0 || ::read(pipe_ends[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
  ::close(pipe_ends[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return growth < 0 ? -1 : static_cast<double>(growth) / 1024.0;
}

// The mean seconds of one `derive` over the benchmark's iterations.
double mean_seconds(benchmark::State& s, bool (*derive)(), const char* failure) {
  (void)inputs();
  double total = 0;
  for (auto _ : s) {
    const auto start = std::chrono::steady_clock::now();
    if (!derive()) s.SkipWithError(failure);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return total / static_cast<double>(s.iterations());
}

// libargon2's own hash of the same inputs, in the memory it allocates
// itself (malloc): the anchor of the derivation below. "peak_mib": what
// one derivation adds to the peak resident memory of a child process.
void BM_KeyDerivationAnchor(benchmark::State& s) {
  g_anchor_seconds = mean_seconds(s, anchor_derivation, "libargon2's hash failed");
  s.counters["peak_mib"] = peak_growth_mib(anchor_derivation);
}
BENCHMARK(BM_KeyDerivationAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The derivation alone, with the vault file's own parameters and salt;
// "of_anchor": its time over libargon2's own hash measured above.
void BM_KeyDerivation(benchmark::State& s) {
  g_derivation_seconds = mean_seconds(s, our_derivation, "derivation failed");
  if (g_anchor_seconds > 0) s.counters["of_anchor"] = g_derivation_seconds / g_anchor_seconds;
  s.counters["peak_mib"] = peak_growth_mib(our_argon2_hash);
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
