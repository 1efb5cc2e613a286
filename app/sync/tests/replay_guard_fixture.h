#pragma once
// The replay guard's tests start from a profile with an open vault (whose
// sealed identity keeps the guard's memory), a clock of their own and a
// fresh process memory, and can restart the program in between.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link_fixture.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/sync_clock.h"

namespace tavik::sync::test {

class ReplayGuard : public LinkFixture {
 protected:
  static constexpr std::int64_t NOW = 1'700'000'000;
  // Phones of these tests were paired before the clock's present.
  static constexpr std::int64_t PAIRED_BEFORE = NOW - 86'400;

  ReplayGuard() { reset_replay_guard_for_tests(); }
  ~ReplayGuard() override { reset_replay_guard_for_tests(); }

  std::filesystem::path file() const { return nonce_file_path(profile()); }

  NonceVerdict check(std::string_view device, std::string_view nonce, std::int64_t paired_at = PAIRED_BEFORE) {
    return check_and_record_nonce(profile(), vault(), {.device_id = device, .paired_at_unix = paired_at}, nonce,
                                  m_clock);
  }
  bool accept(std::string_view device, std::string_view nonce, std::int64_t paired_at = PAIRED_BEFORE) {
    return check(device, nonce, paired_at) == NonceVerdict::Recorded;
  }
  void prune(std::span<const std::string> keep) { prune_device_nonces(profile(), vault(), keep, m_clock); }

  // What the sealed identity remembers, read back from its file as the
  // next run of the program would.
  ReplayMemory sealed_memory() {
    invalidate_identity_cache();
    auto identity = load_sync_identity(profile(), vault());
    EXPECT_TRUE(identity);
    return identity ? identity->replay_guard.value_or(ReplayMemory{}) : ReplayMemory{};
  }

  // The program stopped and started again: nothing in memory survives.
  void restart() {
    reset_replay_guard_for_tests();
    invalidate_identity_cache();
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& record : m_log.records()) {
      if (record.level == base::LogLevel::Warn) out.push_back(record.message);
    }
    return out;
  }

  ManualSyncClock m_clock{NOW};
};

}  // namespace tavik::sync::test
