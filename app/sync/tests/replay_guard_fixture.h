#pragma once
// The replay guard's tests start from a profile with an open vault whose
// sealed identity lists the phones A, B, C and D, a clock of their own and
// a fresh process memory, and can restart the program in between.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link_fixture.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/hash.h"
#include "tavik/json/json.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/sync_clock.h"

namespace tavik::sync::test {

class ReplayGuard : public LinkFixture {
 protected:
  static constexpr std::int64_t NOW = 1'700'000'000;
  // Phones of these tests were paired before the clock's present.
  static constexpr std::int64_t PAIRED_BEFORE = NOW - 86'400;

  ReplayGuard() {
    reset_replay_guard_for_tests();
    pair({"A", "B", "C", "D"});
  }
  ~ReplayGuard() override { reset_replay_guard_for_tests(); }

  // Lists the devices among the identity's paired phones.
  void pair(std::initializer_list<std::string_view> devices) {
    auto identity = load_sync_identity(profile(), vault());
    ASSERT_TRUE(identity);
    for (const std::string_view device : devices) {
      PairedPhone phone;
      phone.device_id = std::string(device);
      phone.paired_at_unix = PAIRED_BEFORE;
      identity->paired.push_back(std::move(phone));
    }
    ASSERT_TRUE(save_sync_identity(profile(), vault(), *identity));
  }

  std::filesystem::path file() const { return nonce_file_path(profile()); }
  std::filesystem::path journal() const {
    std::filesystem::path path = file();
    return path += ".journal";
  }
  std::filesystem::path vouch_file() const {
    std::filesystem::path path = file();
    return path += ".vouch";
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

  // What is kept beside the nonce record: the sealed identity's memory and
  // what the vouch's lines under this identity's key say (the highest
  // generation, the latest loss), read back as the next run would.
  ReplayMemory remembered() {
    ReplayMemory memory = sealed_memory();
    auto identity = load_sync_identity(profile(), vault());
    const auto key = identity ? replay_vouch_key(*identity) : std::unexpected(std::string("no identity"));
    EXPECT_TRUE(key);
    std::istringstream lines(std::filesystem::exists(vouch_file()) ? read_file(vouch_file()) : std::string());
    for (std::string line; key && std::getline(lines, line);) {
      auto parsed = json::parse(line);
      if (!parsed || !parsed->is_object()) continue;
      const json::Value* generation = parsed->find("generation");
      const json::Value* lost = parsed->find("lost_at_unix");
      const json::Value* mac = parsed->find("mac");
      if (generation == nullptr || mac == nullptr || !mac->is_string()) continue;
      const auto integer = [](const json::Value& value) {
        return value.type() == json::ValueType::UInt ? static_cast<std::int64_t>(value.as_u64()) : value.as_i64();
      };
      const auto g = static_cast<std::uint64_t>(integer(*generation));
      const std::optional<std::int64_t> l = lost != nullptr ? std::optional(integer(*lost)) : std::nullopt;
      const std::string text =
          file().filename().string() + "\n" + std::to_string(g) + "\n" + (l ? std::to_string(*l) : "") + "\n";
      if (base::base64_encode(crypto::hmac_sha256(key->bytes(), crypto::as_bytes(text))) != mac->as_string()) continue;
      memory = merged_replay_memory(memory, {.nonce_generation = g, .lost_at_unix = l, .extra = {}});
    }
    return memory;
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
