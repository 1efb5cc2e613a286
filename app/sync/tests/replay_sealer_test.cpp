// The sealed identity kept close behind the replay guard's record by a
// thread of its own, off every request's path: after a pause in the
// writes, and once so many writes are not sealed. The record and its vouch
// put back together after a kill (or the vouch deleted) then let no
// request answered before the seal be replayed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "replay_guard_fixture.h"
#include "tavik/sync/identity/replay_sealer.h"
#include "tavik/vault/unlock.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

class ReplaySealing : public ReplayGuard {
 protected:
  // Whether the sealed identity reaches the generation within a generous
  // bound (each seal is a key derivation on a loaded machine).
  bool sealed_at_least(std::uint64_t generation) {
    for (int i = 0; i < 1500; ++i) {
      if (sealed_memory().nonce_generation >= generation) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  struct Copy {
    RecordCopy record;
    std::optional<std::string> vouch;
  };
  Copy copy_all() const {
    return {.record = copy_record(),
            .vouch = fs::exists(vouch_file()) ? std::optional(read_file(vouch_file())) : std::nullopt};
  }
  void put_back_all(const Copy& copy) const {
    put_back(copy.record);
    if (copy.vouch) {
      write_file(vouch_file(), *copy.vouch);
    } else {
      fs::remove(vouch_file());
    }
  }
};

// A pause after the writes: the identity learns the last of them. The
// record and its vouch put back from before them, or the record put back
// and the vouch deleted, after a kill: every request answered is refused.
TEST_F(ReplaySealing, AfterAPauseTheIdentityLearnsEveryWriteAndARestoreAfterAKillIsFound) {
  std::int64_t paired_at = PAIRED_BEFORE;
  for (const bool delete_vouch : {false, true}) {
    SCOPED_TRACE(delete_vouch ? "the vouch deleted" : "the vouch put back");
    const std::string round = delete_vouch ? "-deleted" : "-put-back";
    ASSERT_TRUE(accept("A", "first" + round, paired_at));
    const Copy before = copy_all();
    const std::uint64_t reached = load_nonce_set(file()).generation + 3;
    {
      ReplaySealer sealer(profile(), vault(), {.writes = 1000, .idle = std::chrono::milliseconds(50)});
      for (const char* nonce : {"n1", "n2", "n3"}) ASSERT_TRUE(accept("A", nonce + round, paired_at));
      ASSERT_TRUE(sealed_at_least(reached)) << "the identity was not sealed after the pause";
    }
    // Killed: no stop seals. The copies go back in.
    restart();
    put_back_all(before);
    if (delete_vouch) fs::remove(vouch_file());
    EXPECT_EQ(check("A", "n1" + round, paired_at), NonceVerdict::NowPairAgain) << "an answered request passed";
    EXPECT_FALSE(accept("A", "n3" + round, paired_at));
    // The phone is paired again for the next round.
    m_clock.advance(std::chrono::seconds(2));
    paired_at = m_clock.now_unix();
    restart();
  }
}

// Writes without a pause: the identity is sealed once so many are not, so a
// kill leaves fewer unsealed than that (with those answered during a seal).
TEST_F(ReplaySealing, WritesWithoutAPauseAreSealedOnceSoManyAreNot) {
  constexpr std::uint64_t BOUND = 4;
  ReplaySealer sealer(profile(), vault(), {.writes = BOUND, .idle = std::chrono::hours(1)});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(accept("A", "n" + std::to_string(i)));
  EXPECT_TRUE(sealed_at_least(10 - BOUND + 1)) << "sealed: " << sealed_memory().nonce_generation;
}

// While the vault is locked nothing is sealed and nothing is said; the
// writes after the unlock are.
TEST_F(ReplaySealing, WhileTheVaultIsLockedNothingIsSealed) {
  ReplaySealer sealer(profile(), vault(), {.writes = 1, .idle = std::chrono::milliseconds(20)});
  ASSERT_TRUE(accept("A", "a1"));
  ASSERT_TRUE(sealed_at_least(1));
  lock();
  EXPECT_FALSE(accept("A", "a2"));
  ASSERT_TRUE(vault::unlock_vault(profile(), vault(), PASSPHRASE));
  ASSERT_TRUE(accept("A", "a3"));
  EXPECT_TRUE(sealed_at_least(2));
  for (const std::string& warning : warnings()) {
    EXPECT_EQ(warning.find("could not keep"), std::string::npos) << warning;
  }
}

// Two phones' requests at once while the sealer seals after every few of
// them: every request is recorded once, the identity never says more than
// the record holds (so the next run refuses no honest phone), and every
// nonce stays refused after a kill.
TEST_F(ReplaySealing, TwoPhonesAtOnceBesideTheSealerKeepEveryNonceAndNoMore) {
  constexpr int EACH = 150;
  {
    ReplaySealer sealer(profile(), vault(), {.writes = 8, .idle = std::chrono::milliseconds(1)});
    std::vector<std::jthread> phones;
    std::atomic<int> recorded{0};
    for (const char* device : {"A", "B"}) {
      phones.emplace_back([&, device] {
        for (int i = 0; i < EACH; ++i) recorded += accept(device, "n" + std::to_string(i)) ? 1 : 0;
      });
    }
    phones.clear();
    EXPECT_EQ(recorded.load(), 2 * EACH);
    ASSERT_TRUE(sealed_at_least(2 * EACH - 8 + 1));
  }
  const std::uint64_t reached = load_nonce_set(file()).generation;
  EXPECT_EQ(reached, 2U * EACH);
  EXPECT_LE(sealed_memory().nonce_generation, reached);
  restart();
  EXPECT_TRUE(accept("A", "next"));
  EXPECT_TRUE(accept("B", "next"));
  for (const char* device : {"A", "B"}) {
    for (int i = 0; i < EACH; i += 7) EXPECT_EQ(check(device, "n" + std::to_string(i)), NonceVerdict::Refused);
  }
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

}  // namespace
}  // namespace tavik::sync::test
