// The vouch beside the nonce record: every write vouched for at once and
// no request sealing the identity, a vouch made up or carried over from
// another identity, one that cannot be read or is far too large, its
// rewrite once it outgrows its bound, a write after a torn line, a
// profile of the version before the vouch, and the guard while the vault
// is locked.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "replay_guard_fixture.h"
#include "tavik/testing/process_status.h"
#include "tavik/vault/unlock.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

// A vouch line for the generation under a key of its own.
std::string vouch_line(const crypto::Key32& key, std::uint64_t generation) {
  const std::string text = "sync.desk-test.nonces.json\n" + std::to_string(generation) + "\n\n";
  return R"({"generation":)" + std::to_string(generation) + R"(,"mac":")" +
         base::base64_encode(crypto::hmac_sha256(key.bytes(), crypto::as_bytes(text))) + "\"}\n";
}

// No request seals the identity, the first of a run included: the
// identity file is the same bytes after them, and every write is vouched
// for as it is made.
TEST_F(ReplayGuard, EveryWriteIsVouchedForAtOnceAndNoRequestSealsTheIdentity) {
  ASSERT_TRUE(load_sync_identity(profile(), vault()));
  const std::string identity_before = read_file(identity_file());
  for (int run = 0; run < 2; ++run) {
    if (run > 0) restart();
    for (int i = 0; i < 70; ++i) {
      ASSERT_TRUE(accept("A", "n-" + std::to_string(run) + "-" + std::to_string(i)));
      if (i < 3 || i == 63 || i == 64) {
        EXPECT_EQ(remembered().nonce_generation, load_nonce_set(file()).generation) << run << " " << i;
      }
    }
  }
  EXPECT_EQ(read_file(identity_file()), identity_before) << "a request sealed the identity";
  EXPECT_EQ(sealed_memory(), ReplayMemory{});
  // The clean stop seals it, once.
  close_replay_guard(profile(), vault());
  EXPECT_EQ(sealed_memory().nonce_generation, 140U);
  const std::string sealed = read_file(identity_file());
  close_replay_guard(profile(), vault());
  EXPECT_EQ(read_file(identity_file()), sealed) << "sealed again for nothing new";
}

// Lines whose MAC this identity did not make, claiming a generation far
// ahead: passed over (said once), so they neither refuse the honest phone
// nor stand for a vouch.
TEST_F(ReplayGuard, AVouchOfAnotherIdentityOrMadeUpIsPassedOverAndSaidOnce) {
  ASSERT_TRUE(accept("A", "a1"));
  ASSERT_TRUE(accept("A", "a2"));
  const RecordCopy copy = copy_record();
  ASSERT_TRUE(accept("A", "a3"));
  std::string text = read_file(vouch_file());
  text += vouch_line(crypto::random_secret<32>(), 1000);
  text += R"({"generation":2000,"mac":"AAAA"})" "\n";
  write_file(vouch_file(), text);
  restart();
  EXPECT_TRUE(accept("A", "a4")) << "the honest phone was refused";
  EXPECT_FALSE(accept("A", "a3"));
  EXPECT_EQ(warnings(), std::vector<std::string>{"sync: the nonce file's vouch sync.desk-test.nonces.json.vouch holds "
                                                 "2 lines this identity did not make; they are passed over"});
  // What the lines it made say still holds: the record put back is older.
  restart();
  put_back(copy);
  EXPECT_EQ(check("A", "a3"), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
  const auto warned = warnings();
  EXPECT_NE(std::ranges::find_if(warned, [](const std::string& line) { return line.find("lost nonces") != line.npos; }),
            warned.end())
      << ::testing::PrintToString(warned);
}

// A vouch that cannot be read refuses every request, said once, until it
// reads; a vouch far larger than this program writes is passed over and
// written afresh.
TEST_F(ReplayGuard, AVouchThatCannotBeReadRefusesEveryNonceUntilItReads) {
  ASSERT_TRUE(accept("A", "a1"));
  fs::remove(vouch_file());
  fs::create_directories(vouch_file());
  restart();
  EXPECT_FALSE(accept("A", "a2"));
  EXPECT_FALSE(accept("A", "a3"));
  ASSERT_EQ(warnings().size(), 1U) << ::testing::PrintToString(warnings());
  EXPECT_TRUE(warnings()[0].starts_with("sync: nonce not recorded: the nonce file's vouch "
                                        "sync.desk-test.nonces.json.vouch cannot be read ("))
      << warnings()[0];
  fs::remove(vouch_file());
  EXPECT_FALSE(accept("A", "a1"));
  EXPECT_TRUE(accept("A", "a2"));
}

TEST_F(ReplayGuard, AVouchFarLargerThanThisProgramWritesIsWrittenAfresh) {
  ASSERT_TRUE(accept("A", "a1"));
  write_file(vouch_file(), std::string(1 << 20, '\n'));
  restart();
  EXPECT_TRUE(accept("A", "a2"));
  EXPECT_FALSE(accept("A", "a1"));
  EXPECT_LT(fs::file_size(vouch_file()), 200U);
  EXPECT_EQ(remembered().nonce_generation, 2U);
  EXPECT_EQ(warnings(), std::vector<std::string>{"sync: the nonce file's vouch sync.desk-test.nonces.json.vouch is "
                                                 "larger than this program writes it; it is passed over and written "
                                                 "afresh"});
}

// The vouch grows by a line a write and is rewritten with its newest line
// alone once it passes its bound; it vouches for the same.
TEST_F(ReplayGuard, AVouchThatOutgrowsItsBoundIsRewrittenWithItsNewestLine) {
  std::uintmax_t largest = 0;
  int n = 0;
  for (; n < 400; ++n) {
    ASSERT_TRUE(accept("A", "nonce-" + std::to_string(n)));
    const std::uintmax_t size = fs::file_size(vouch_file());
    if (size < largest) break;
    largest = size;
  }
  ASSERT_LT(n, 400) << "never rewritten";
  EXPECT_GT(largest, 15000U);
  EXPECT_LT(fs::file_size(vouch_file()), 200U);
  EXPECT_EQ(remembered().nonce_generation, static_cast<std::uint64_t>(n + 1));
  restart();
  EXPECT_FALSE(accept("A", "nonce-0"));
  EXPECT_TRUE(accept("A", "fresh"));
}

// A profile of the version before the vouch: its sealed identity holds the
// generation of its last clean stop and there is no vouch. Its record
// reads as it stands, its nonces hold, the first write vouches, and a copy
// of the record older than the sealed generation is still found older.
TEST_F(ReplayGuard, AProfileOfTheVersionBeforeTheVouchKeepsItsRecordAndItsGuard) {
  for (const bool put_back_older : {false, true}) {
    SCOPED_TRACE(put_back_older ? "an older copy put back" : "as it stood");
    fs::remove(file());
    fs::remove(journal());
    fs::remove(vouch_file());
    // What the earlier version wrote: the record and the sealed generation.
    NonceSet record{.seen = {{"A", {"a1"}}}, .lost_at_unix = std::nullopt, .generation = 4};
    ASSERT_TRUE(save_nonce_set(record, file()));
    const RecordCopy older = copy_record();
    record.seen["A"].insert("a2");
    record.generation = 5;
    ASSERT_TRUE(save_nonce_set(record, file()));
    ASSERT_TRUE(remember_replay_memory(profile(), vault(), {.nonce_generation = 5, .lost_at_unix = {}, .extra = {}}));
    restart();
    if (put_back_older) put_back(older);

    if (put_back_older) {
      EXPECT_EQ(check("A", "a2"), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
      EXPECT_EQ(load_nonce_set(file()).lost_at_unix, NOW);
    } else {
      EXPECT_FALSE(accept("A", "a1"));
      EXPECT_FALSE(accept("A", "a2"));
      EXPECT_TRUE(accept("A", "a3"));
      EXPECT_EQ(remembered().nonce_generation, 6U);
      EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
    }
    reset_replay_guard_for_tests();
  }
}

// While the vault is locked no request is recorded and nothing is
// written; unlocked again, the record and its vouch hold as they were.
TEST_F(ReplayGuard, WhileTheVaultIsLockedEveryNonceIsRefusedAndNothingIsWritten) {
  ASSERT_TRUE(accept("A", "a1"));
  const RecordCopy record = copy_record();
  const std::string vouch = read_file(vouch_file());
  lock();
  EXPECT_FALSE(accept("A", "a2"));
  EXPECT_FALSE(accept("A", "a1"));
  close_replay_guard(profile(), vault());
  EXPECT_EQ(copy_record().file, record.file);
  EXPECT_EQ(copy_record().journal, record.journal);
  EXPECT_EQ(read_file(vouch_file()), vouch);
  ASSERT_EQ(warnings().size(), 1U) << ::testing::PrintToString(warnings());
  EXPECT_TRUE(warnings()[0].starts_with("sync: nonce not recorded: the sync identity cannot be read (")) << warnings()[0];

  ASSERT_TRUE(vault::unlock_vault(profile(), vault(), PASSPHRASE));
  EXPECT_FALSE(accept("A", "a1"));
  EXPECT_TRUE(accept("A", "a2"));
}

// A stop in the middle of a vouch's append leaves part of its line at the
// file's end (that write's request was never answered). The next run's
// write is answered: its vouch line must stand on a line of its own, so
// that the record put back from before it is found older.
TEST_F(ReplayGuard, AWriteAfterATornVouchLineIsVouchedFor) {
  ASSERT_TRUE(accept("A", "a1"));
  ASSERT_TRUE(accept("A", "a2"));
  const RecordCopy copy = copy_record();
  ASSERT_TRUE(accept("A", "a3"));
  // The stop tore a3's line: what stands of it is a prefix.
  std::string text = read_file(vouch_file());
  const std::size_t last = text.rfind('\n', text.size() - 2);
  text.resize(last + 1 + 20);
  write_file(vouch_file(), text);
  restart();
  ASSERT_TRUE(accept("A", "a4"));
  EXPECT_EQ(remembered().nonce_generation, 4U) << read_file(vouch_file());
  restart();
  put_back(copy);
  EXPECT_EQ(check("A", "a4"), NonceVerdict::NowPairAgain) << "the answered request a4 was played again";
}

// A vouch or a record far larger than this program writes them (sparse
// files: small on the disk, a line of hundreds of MB without its line
// feed) is judged holding no more than an honest one: the vouch is read
// up to its 17 KB and passed over, the record up to the share of the
// paired phones (four here, 4 MiB each and one more) and set aside as
// damaged.
TEST_F(ReplayGuard, AHugeVouchOrRecordIsJudgedHoldingNoMoreThanAnHonestOne) {
  constexpr std::uintmax_t SIZE = std::uintmax_t{512} << 20;
  for (const bool record : {false, true}) {
    SCOPED_TRACE(record ? "the nonce file" : "the vouch");
    const std::uint64_t peak_limit_kib = record ? 32 * 1024 : 4 * 1024;
    ASSERT_TRUE(accept("A", record ? "r1" : "v1"));
    const fs::path huge = record ? file() : vouch_file();
    write_file(huge, record ? R"({"seen":{"A":[")" : R"({"generation":99999,"mac":")");
    fs::resize_file(huge, SIZE);
    restart();
    // The peak is measured from here: the kernel forgets the earlier one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = ::tavik::testing::status_kib("VmRSS");
    const NonceVerdict verdict = check("A", record ? "r2" : "v2");
    const std::uint64_t peak = ::tavik::testing::status_kib("VmHWM");
    EXPECT_LT(peak - std::min(peak, before), peak_limit_kib) << "peak " << peak << " KiB, before " << before;
    EXPECT_EQ(verdict, record ? NonceVerdict::NowPairAgain : NonceVerdict::Recorded);
    EXPECT_LT(fs::file_size(huge), 1U << 20);
    for (const auto& entry : fs::directory_iterator(profile())) {
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) fs::remove(entry.path());
    }
    restart();
  }
}

}  // namespace
}  // namespace tavik::sync::test
