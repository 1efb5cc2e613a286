// What one signed request costs the replay guard as its record grows: the
// nonce file is read, parsed, extended and rewritten whole for every
// request. For records of 1,000, 10,000 and 100,000 nonces of one phone
// (24-character base64 nonces, as phones send) and at the bound of one
// phone's share, the benchmark times check_and_record_nonce and prints the
// bytes it rewrites, beside an anchor measured in the same run on the same
// file: the bare atomic replacement of the same bytes (no parse, no
// insert). The profile lives in the temporary folder (TMPDIR), on disk as a
// user's would, with an open vault and the sync identity the guard keeps
// its memory in. The first request of a run seals the identity once (one
// key derivation); it is printed apart and left out of the medians.
//
// Each size runs TAVIK_BENCH_NONCE_REPS requests (default 21); the
// figures are the medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_stats.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/random.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr std::string_view DEVICE = "0123456789abcdef0123456789abcdef";
constexpr std::string_view PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";

int repetitions() {
  if (const char* text = std::getenv("TAVIK_BENCH_NONCE_REPS")) return std::max(1, std::atoi(text));
  return 21;
}

std::string fresh_nonce() { return base::base64_encode(crypto::random_array<16>()); }

struct Figures {
  double guard_ms = 0;
  double anchor_ms = 0;
  double first_ms = 0;
  std::size_t file_bytes = 0;
};

Figures measure(const std::filesystem::path& profile, std::size_t nonces) {
  vault::VaultState vault;
  sync::invalidate_identity_cache();
  if (!vault::create_vault(profile, PASSPHRASE, vault) || !sync::load_sync_identity(profile, vault)) std::abort();
  sync::NonceSet record;
  std::set<std::string>& held = record.seen[std::string(DEVICE)];
  while (held.size() < nonces) held.insert(fresh_nonce());
  const std::filesystem::path file = sync::nonce_file_path(profile);
  if (!sync::save_nonce_set(record, file)) std::abort();

  std::vector<double> guard;
  std::vector<double> anchor;
  const sync::NonceSender sender{.device_id = DEVICE, .paired_at_unix = 1'700'000'000};
  const auto first = Clock::now();
  if (sync::check_and_record_nonce(profile, vault, sender, fresh_nonce()) != sync::NonceVerdict::Recorded) std::abort();
  const double first_ms = bench::seconds_since(first) * 1e3;
  for (int round = 0; round < repetitions(); ++round) {
    const std::string nonce = fresh_nonce();
    const auto start = Clock::now();
    if (sync::check_and_record_nonce(profile, vault, sender, nonce) != sync::NonceVerdict::Recorded) std::abort();
    guard.push_back(bench::seconds_since(start) * 1e3);

    const auto bytes = syncsafe::syncsafe_read(file);
    if (!bytes) std::abort();
    const auto bare = Clock::now();
    if (!syncsafe::syncsafe_write_atomic_before_flush(file, *bytes)) std::abort();
    anchor.push_back(bench::seconds_since(bare) * 1e3);
  }
  return {.guard_ms = bench::median(guard),
          .anchor_ms = bench::median(anchor),
          .first_ms = first_ms,
          .file_bytes = std::filesystem::file_size(file)};
}

}  // namespace

int main() {
  // A phone's share at its bound: 24-character nonces, each 27 bytes in
  // the record.
  const std::size_t at_bound = sync::MAX_NONCE_RECORD_BYTES_PER_DEVICE / 27 - repetitions() - 1;
  std::printf("%-10s %12s %16s %18s %8s %16s\n", "nonces", "file bytes", "guard ms/request", "bare rewrite ms", "ratio",
              "first of run ms");
  for (const std::size_t nonces : {std::size_t{1'000}, std::size_t{10'000}, std::size_t{100'000}, at_bound}) {
    testing::TempDir profile;
    const Figures figures = measure(profile.path(), nonces);
    std::printf("%-10zu %12zu %16.2f %18.2f %8.2f %16.2f\n", nonces, figures.file_bytes, figures.guard_ms,
                figures.anchor_ms, figures.guard_ms / std::max(figures.anchor_ms, 1e-6), figures.first_ms);
  }
  return 0;
}
