// What one signed request costs the replay guard as its record grows. The
// record is held in memory while its files stand unchanged, and a request
// appends one line to the journal beside the nonce file (written out to
// the disk, not flushed), so its cost should not move with the record's
// size. For records of 1,000, 10,000 and 100,000 nonces of one phone
// (24-character base64 nonces, as phones send) and 150,000, about the bound
// of one phone's share (27 bytes each in the file), the benchmark times
// check_and_record_nonce beside an anchor measured in the same run on the
// same disk: the bare appends a request makes, a line of the journal's
// length and one of the vouch's (the record's generation under a MAC with
// a key derived once from the sync identity), each to a file of its own
// and written out the same way. No request seals the identity: the
// sealer thread runs beside them as in the application, sealing it once
// every 64 requests (the record's two flushes, an Argon2 key derivation
// and the identity's flushed write, on its own thread), so the maximum is
// a request's own; beside it stands the anchor's maximum, what the disk
// itself made one request wait. Each size runs again without the sealer,
// its maximum and its anchor's printed last: what the seals' flushes cost
// the requests and the appends beside them. It also prints the bare rewrite
// of the nonce file's bytes, what each request cost when the record was
// rewritten whole.
//
// The profile lives in the temporary folder (TMPDIR), on disk as a user's
// would, with an open vault (its real key derivation) and the sync
// identity the guard keeps its memory in, which lists the phone. The
// record (the file and its journal's base) is read as the listener's start
// reads it (warm_replay_guard), timed apart; the first request of a run,
// which then writes the first vouch, is printed apart too and left out of
// the medians and the maximum.
//
// Each size runs TAVIK_BENCH_NONCE_REPS requests (default 200); the figures
// are the medians and the maximum.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_stats.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/random.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/identity/replay_sealer.h"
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
  return 200;
}

std::string fresh_nonce() { return base::base64_encode(crypto::random_array<16>()); }

struct Figures {
  double guard_ms = 0;
  double guard_max_ms = 0;
  double anchor_ms = 0;
  double anchor_max_ms = 0;
  double rewrite_ms = 0;
  double first_ms = 0;
  double read_at_start_ms = 0;
  std::size_t file_bytes = 0;
};

Figures measure(const std::filesystem::path& profile, std::size_t nonces, bool with_sealer) {
  vault::VaultState vault;
  sync::invalidate_identity_cache();
  sync::reset_replay_guard_for_tests();
  if (!vault::create_vault(profile, PASSPHRASE, vault)) std::abort();
  auto identity = sync::load_sync_identity(profile, vault);
  if (!identity) std::abort();
  sync::PairedPhone phone;
  phone.device_id = std::string(DEVICE);
  phone.paired_at_unix = 1'700'000'000;
  identity->paired.push_back(std::move(phone));
  if (!sync::save_sync_identity(profile, vault, *identity)) std::abort();
  sync::NonceSet record;
  std::set<std::string>& held = record.seen[std::string(DEVICE)];
  while (held.size() < nonces) held.insert(fresh_nonce());
  const std::filesystem::path file = sync::nonce_file_path(profile);
  if (!sync::save_nonce_set(record, file)) std::abort();
  const std::filesystem::path scratch = profile / "anchor.lines";
  const std::filesystem::path scratch_vouch = profile / "anchor.vouch";
  if (!syncsafe::syncsafe_write(scratch, "") || !syncsafe::syncsafe_write(scratch_vouch, "")) std::abort();
  const std::string anchor_line = fmt::format("{{\"device\":\"{}\",\"nonce\":\"{}\"}}\n", DEVICE, fresh_nonce());
  const std::string anchor_vouch =
      fmt::format("{{\"generation\":{},\"mac\":\"{}\"}}\n", nonces, base::base64_encode(crypto::random_array<32>()));

  std::vector<double> guard;
  std::vector<double> anchor;
  std::vector<double> rewrite;
  const sync::NonceSender sender{.device_id = DEVICE, .paired_at_unix = 1'700'000'000};
  const auto read_at_start = Clock::now();
  sync::warm_replay_guard(profile, vault);
  const double read_at_start_ms = bench::seconds_since(read_at_start) * 1e3;
  const auto first = Clock::now();
  if (sync::check_and_record_nonce(profile, vault, sender, fresh_nonce()) != sync::NonceVerdict::Recorded) std::abort();
  const double first_ms = bench::seconds_since(first) * 1e3;
  const auto file_bytes = syncsafe::syncsafe_read(file);
  if (!file_bytes) std::abort();
  const std::filesystem::path copy = profile / "rewrite.json";
  std::optional<sync::ReplaySealer> sealer;
  if (with_sealer) sealer.emplace(profile, vault);
  for (int round = 0; round < repetitions(); ++round) {
    const std::string nonce = fresh_nonce();
    const auto start = Clock::now();
    if (sync::check_and_record_nonce(profile, vault, sender, nonce) != sync::NonceVerdict::Recorded) std::abort();
    guard.push_back(bench::seconds_since(start) * 1e3);

    const auto bare = Clock::now();
    if (!syncsafe::syncsafe_append_existing(scratch, anchor_line, syncsafe::AppendOut::WrittenOut) ||
        !syncsafe::syncsafe_append_existing(scratch_vouch, anchor_vouch, syncsafe::AppendOut::WrittenOut)) {
      std::abort();
    }
    anchor.push_back(bench::seconds_since(bare) * 1e3);

    // A rewrite costs tens of milliseconds at the bound: a tenth of the
    // rounds show it well enough.
    if (round % 10 == 0) {
      const auto whole = Clock::now();
      if (!syncsafe::syncsafe_write_atomic_before_flush(copy, *file_bytes)) std::abort();
      rewrite.push_back(bench::seconds_since(whole) * 1e3);
    }
  }
  return {.guard_ms = bench::median(guard),
          .guard_max_ms = *std::ranges::max_element(guard),
          .anchor_ms = bench::median(anchor),
          .anchor_max_ms = *std::ranges::max_element(anchor),
          .rewrite_ms = bench::median(rewrite),
          .first_ms = first_ms,
          .read_at_start_ms = read_at_start_ms,
          .file_bytes = file_bytes->size()};
}

}  // namespace

int main() {
  std::printf("%-10s %12s %17s %14s %15s %8s %17s %16s %16s %16s %20s %22s\n", "nonces", "file bytes",
              "guard median ms", "guard max ms", "bare appends ms", "ratio", "bare appends max", "bare rewrite ms",
              "read at start ms", "first of run ms", "no sealer: max ms", "no sealer: anchor max");
  for (const std::size_t nonces : {std::size_t{1'000}, std::size_t{10'000}, std::size_t{100'000}, std::size_t{150'000}}) {
    testing::TempDir profile;
    testing::TempDir bare_profile;
    const Figures figures = measure(profile.path(), nonces, true);
    const Figures no_sealer = measure(bare_profile.path(), nonces, false);
    std::printf("%-10zu %12zu %17.3f %14.2f %15.3f %8.2f %17.2f %16.2f %16.2f %16.2f %20.2f %22.2f\n", nonces,
                figures.file_bytes, figures.guard_ms, figures.guard_max_ms, figures.anchor_ms,
                figures.guard_ms / std::max(figures.anchor_ms, 1e-6), figures.anchor_max_ms, figures.rewrite_ms,
                figures.read_at_start_ms, figures.first_ms, no_sealer.guard_max_ms, no_sealer.anchor_max_ms);
  }
  return 0;
}
