#pragma once
// The replay guard's tests start from a profile with an open vault (whose
// sealed identity keeps the guard's memory), a clock of their own and a
// fresh process memory, and can restart the program in between.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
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
  std::filesystem::path journal() const {
    std::filesystem::path path = file();
    return path += ".journal";
  }

  // Both files of the record as they are now (none: missing).
  struct RecordCopy {
    std::optional<std::string> file;
    std::optional<std::string> journal;
  };
  RecordCopy copy_record() const {
    auto copy_of = [](const std::filesystem::path& path) -> std::optional<std::string> {
      if (!std::filesystem::exists(path)) return std::nullopt;
      return read_file(path);
    };
    return {.file = copy_of(file()), .journal = copy_of(journal())};
  }
  // Puts the copy back, as a restore from a backup does: a file missing in
  // the copy is removed.
  void put_back(const RecordCopy& copy) const {
    auto put = [](const std::filesystem::path& path, const std::optional<std::string>& bytes) {
      if (bytes) {
        write_file(path, *bytes);
      } else {
        std::filesystem::remove(path);
      }
    };
    put(file(), copy.file);
    put(journal(), copy.journal);
  }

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
