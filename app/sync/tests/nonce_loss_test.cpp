// What the replay guard must not forget outlives the nonce file: the file
// deleted or put back older, after a restart or not, the identity restored
// older, an identity saved from a copy loaded before a loss, and a vouch
// that cannot be written.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "replay_guard_fixture.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

// What the guard must not forget outlives the nonce file. Deleted, or put
// back from a copy of an earlier run (a profile restored from a backup),
// from a healthy record or from the fresh one a damaged file left, and
// whether the program restarts before the next request or not: a replayed
// request is refused, the phones paired before are refused until they
// pair again, and the loss is kept in the vouch as well, and in the sealed
// identity from the clean stop on.
enum class LostHow { Deleted, RestoredOlder };

struct LostFileCase {
  std::string name;
  bool damaged_before;
  LostHow how;
  bool restart;
  friend void PrintTo(const LostFileCase& c, std::ostream* out) { *out << c.name; }
};

class LostNonceFile : public ReplayGuard, public ::testing::WithParamInterface<LostFileCase> {};

TEST_P(LostNonceFile, RefusesAReplayAndThePhonesPairedBeforeTheLoss) {
  const LostFileCase& c = GetParam();
  ASSERT_TRUE(accept("A", "a1"));
  ASSERT_TRUE(accept("B", "b1"));
  // The phone whose request is replayed: A, or after a first loss C,
  // paired since then.
  std::string replayer = "A";
  std::int64_t replayer_paired = PAIRED_BEFORE;
  if (c.damaged_before) {
    write_file(file(), "garbage");
    ASSERT_EQ(check("A", "a2"), NonceVerdict::NowPairAgain);
    m_clock.advance(std::chrono::seconds(60));
    replayer = "C";
    replayer_paired = NOW + 30;
    ASSERT_TRUE(accept(replayer, "c1", replayer_paired));
  }
  const RecordCopy copy_of_last_run = copy_record();
  restart();
  ASSERT_TRUE(accept(replayer, "replayed", replayer_paired));

  if (c.how == LostHow::Deleted) {
    fs::remove(file());
  } else {
    put_back(copy_of_last_run);
  }
  if (c.restart) restart();
  m_clock.advance(std::chrono::seconds(60));
  const std::int64_t found = m_clock.now_unix();

  EXPECT_EQ(check(replayer, "replayed", replayer_paired), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
  EXPECT_EQ(check(replayer, "fresh", replayer_paired), NonceVerdict::Refused);
  EXPECT_EQ(check("B", "b1"), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
  const NonceSet record = load_nonce_set(file());
  EXPECT_EQ(record.lost_at_unix, found);
  EXPECT_EQ(remembered().lost_at_unix, found);
  EXPECT_EQ(remembered().nonce_generation, record.generation);
  const auto warned = warnings();
  ASSERT_FALSE(warned.empty());
  const auto said = std::ranges::find_if(warned, [](const std::string& line) {
    return line.starts_with("sync: nonce file sync.desk-test.nonces.json lost nonces (");
  });
  ASSERT_NE(said, warned.end()) << ::testing::PrintToString(warned);
  EXPECT_NE(said->find(c.how == LostHow::Deleted ? "it is missing" : "older than generation"), std::string::npos)
      << *said;

  // A phone paired after the loss is served, and its replay refused; the
  // refused phone paired again is served.
  EXPECT_TRUE(accept("D", "d", found + 1));
  EXPECT_FALSE(accept("D", "d", found + 1));
  EXPECT_TRUE(accept(replayer, "after pairing again", found + 2));
  close_replay_guard(profile(), vault());
  EXPECT_EQ(sealed_memory(), (ReplayMemory{.nonce_generation = load_nonce_set(file()).generation,
                                           .lost_at_unix = found,
                                           .extra = {}}));
}

INSTANTIATE_TEST_SUITE_P(
    ReplayGuard, LostNonceFile,
    ::testing::Values(LostFileCase{"DeletedFromAHealthyRecord", false, LostHow::Deleted, false},
                      LostFileCase{"DeletedFromAHealthyRecordThenRestarted", false, LostHow::Deleted, true},
                      LostFileCase{"DeletedAfterADamagedOne", true, LostHow::Deleted, false},
                      LostFileCase{"DeletedAfterADamagedOneThenRestarted", true, LostHow::Deleted, true},
                      LostFileCase{"RestoredFromAnEarlierRun", false, LostHow::RestoredOlder, false},
                      LostFileCase{"RestoredFromAnEarlierRunThenRestarted", false, LostHow::RestoredOlder, true},
                      LostFileCase{"RestoredAfterADamagedOneThenRestarted", true, LostHow::RestoredOlder, true}),
    [](const auto& info) { return info.param.name; });

// A profile of a version that kept no generation: its record still holds,
// and from its first write on a deletion is a loss.
TEST_F(ReplayGuard, ARecordWithoutAGenerationIsVouchedForAtItsFirstWrite) {
  write_file(file(), R"({"seen":{"A":["old"]}})");
  EXPECT_FALSE(accept("A", "old"));
  EXPECT_EQ(sealed_memory(), ReplayMemory{}) << "a refusal writes nothing";
  ASSERT_TRUE(accept("A", "new"));
  EXPECT_EQ(read_file(file()), R"({"seen":{"A":["new","old"]}})");
  EXPECT_EQ(load_nonce_set(file()).generation, 1U);
  EXPECT_EQ(remembered().nonce_generation, 1U);
  restart();
  fs::remove(file());
  EXPECT_EQ(check("A", "new"), NonceVerdict::NowPairAgain);
}

// Restoring an older sync identity alone forgets nothing either: the
// record still dates the loss, and the identity learns it again.
TEST_F(ReplayGuard, AnOlderIdentityRestoredKeepsTheLossTheRecordHolds) {
  ASSERT_TRUE(accept("A", "a1"));
  const std::string identity_before = read_file(identity_file());
  write_file(file(), "garbage");
  ASSERT_EQ(check("A", "a2"), NonceVerdict::NowPairAgain);
  write_file(identity_file(), identity_before);
  restart();
  EXPECT_EQ(sealed_memory().lost_at_unix, std::nullopt);

  EXPECT_EQ(check("A", "a1"), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
  ASSERT_TRUE(accept("D", "d", NOW + 1));
  EXPECT_EQ(remembered().lost_at_unix, NOW);
  close_replay_guard(profile(), vault());
  EXPECT_EQ(sealed_memory().lost_at_unix, NOW);
}

// A pairing saves an identity it loaded before the guard found a loss and
// the stop sealed it: the save keeps what the guard remembered.
TEST_F(ReplayGuard, ASaveOfAnIdentityLoadedBeforeALossKeepsTheLoss) {
  ASSERT_TRUE(accept("A", "a1"));
  SyncIdentity loaded = load_sync_identity(profile(), vault()).value();
  write_file(file(), "garbage");
  ASSERT_EQ(check("A", "a2"), NonceVerdict::NowPairAgain);
  close_replay_guard(profile(), vault());
  PairedPhone phone;
  phone.device_id = "E";
  phone.paired_at_unix = NOW + 5;
  loaded.paired.push_back(phone);
  ASSERT_TRUE(save_sync_identity(profile(), vault(), loaded));
  const ReplayMemory kept = sealed_memory();
  EXPECT_EQ(kept.lost_at_unix, NOW);
  EXPECT_EQ(kept.nonce_generation, load_nonce_set(file()).generation);
  fs::remove(file());
  EXPECT_EQ(check("A", "a1"), NonceVerdict::Refused) << "refused since the first loss";
  EXPECT_EQ(load_nonce_set(file()).lost_at_unix, NOW) << "a second loss found in the same second";
}

// The vouch cannot be written: the nonce is not served on a promise the
// vouch does not keep, and the next request tries again.
TEST_F(ReplayGuard, AFirstRecordTheVouchCannotKeepIsRefused) {
  ASSERT_TRUE(load_sync_identity(profile(), vault()));
  {
    syncsafe::ScopedFileFaults faults(
        [this](syncsafe::FileOp op, const fs::path& path) {
          return op == syncsafe::FileOp::Rename && path == vouch_file() ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    EXPECT_FALSE(accept("A", "x"));
    EXPECT_FALSE(accept("A", "x")) << "recorded all the same";
  }
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1U) << ::testing::PrintToString(warned);
  EXPECT_TRUE(warned[0].starts_with("sync: nonce not recorded: the nonce file's vouch could not keep generation 1 "
                                    "(io: "))
      << warned[0];
  EXPECT_TRUE(accept("A", "y"));
  EXPECT_EQ(remembered().nonce_generation, 2U);
}

}  // namespace
}  // namespace tavik::sync::test
