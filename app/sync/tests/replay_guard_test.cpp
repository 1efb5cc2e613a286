// The replay guard: nonces accepted once per device, the file's read and
// written forms, a file that cannot be read or does not parse (a replayed
// request is refused in each case), the bound on one phone's share, the
// record written out before its rename, and two requests racing with one
// nonce.

#include "tavik/sync/identity/replay_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "replay_guard_fixture.h"
#include "tavik/crypto/secret.h"
#include "tavik/sync/content_digest.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

// The first nonce writes the record whole: the file in its own form and
// the journal's base, which names the file by its digest and holds the
// generation. Every later nonce is one line appended to the journal.
TEST_F(ReplayGuard, ANonceIsAcceptedOncePerDevice) {
  EXPECT_EQ(file().filename(), "sync.desk-test.nonces.json");
  EXPECT_TRUE(accept("A", "y"));
  EXPECT_TRUE(accept("A", "x"));
  EXPECT_TRUE(accept("B", "x"));
  const std::string written = R"({"seen":{"A":["y"]}})";
  EXPECT_EQ(read_file(file()), written);
  EXPECT_EQ(read_file(journal()), R"({"snapshot":")" + content_digest(crypto::as_bytes(written)) +
                                      "\",\"generation\":1}\n" R"({"device":"A","nonce":"x"})" "\n"
                                      R"({"device":"B","nonce":"x"})" "\n");
  EXPECT_EQ(load_nonce_set(file()),
            (NonceSet{.seen = {{"A", {"x", "y"}}, {"B", {"x"}}}, .lost_at_unix = std::nullopt, .generation = 3}));

  const RecordCopy before = copy_record();
  EXPECT_FALSE(accept("A", "x"));
  EXPECT_EQ(copy_record().journal, before.journal);
  restart();
  EXPECT_FALSE(accept("A", "x")) << "refused after a restart too";
  EXPECT_FALSE(accept("B", "x"));
  EXPECT_EQ(copy_record().journal, before.journal);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ReplayGuard, ANonceLongerThan256BytesIsRefusedBeforeItIsRecorded) {
  EXPECT_FALSE(accept("A", std::string(257, 'n')));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(accept("A", std::string(256, 'n')));
  EXPECT_EQ(load_nonce_set(file()).seen.at("A").size(), 1U);
}

struct GuardReadCase {
  std::string name;
  std::string text;
  SeenNonces seen;
};

class NonceFileForms : public ReplayGuard, public ::testing::WithParamInterface<GuardReadCase> {};

TEST_P(NonceFileForms, ReadWithoutAWarning) {
  write_file(file(), GetParam().text);
  EXPECT_EQ(load_nonce_set(file()).seen, GetParam().seen);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(read_file(file()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    ReplayGuard, NonceFileForms,
    ::testing::Values(GuardReadCase{"EmptyObject", "{}", {}},
                      GuardReadCase{"SeenBesideAnotherMember", R"({"seen":{},"note":[1]})", {}},
                      GuardReadCase{"DuplicateNoncesCollapse", R"({"seen":{"A":["y","x","y"]}})", {{"A", {"x", "y"}}}},
                      GuardReadCase{"ArrayForm", R"([{"A":["x"]}])", {{"A", {"x"}}}},
                      GuardReadCase{"TrailingWhiteSpace", "{\"seen\":{\"A\":[\"x\"]}}\n", {{"A", {"x"}}}},
                      GuardReadCase{"LostAtBesideSeen", R"({"seen":{"A":["x"]},"lost_at_unix":5})", {{"A", {"x"}}}},
                      GuardReadCase{"Generation", R"({"seen":{"A":["x"]},"lost_at_unix":5,"generation":9})",
                                    {{"A", {"x"}}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReplayGuard, AMissingFileReadsAsEmptyWithoutAWord) {
  EXPECT_TRUE(load_nonce_set(file()).seen.empty());
  EXPECT_TRUE(warnings().empty());
}

// A file that reads but does not parse: its nonces are unknown, so a phone
// paired before the loss is refused, its replay as well as anything new,
// until it is paired again; the damaged bytes are kept beside a fresh
// record that dates the loss.
struct DamagedCase {
  std::string name;
  std::string bytes;
  friend void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }
};

class DamagedNonceFile : public ReplayGuard, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedNonceFile, RefusesAReplayAndThePhonesPairedBeforeTheLoss) {
  ASSERT_TRUE(accept("A", "old"));
  ASSERT_TRUE(accept("B", "other"));
  write_file(file(), GetParam().bytes);

  EXPECT_EQ(check("A", "old"), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
  EXPECT_EQ(check("A", "new"), NonceVerdict::Refused) << "said once";
  EXPECT_EQ(check("B", "other"), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
  const fs::path aside = fs::path(file()) += ".unreadable-1";
  EXPECT_EQ(read_file(aside), GetParam().bytes);
  EXPECT_EQ(read_file(file()), R"({"seen":{}})");
  EXPECT_EQ(load_nonce_set(file()), (NonceSet{.seen = {}, .lost_at_unix = NOW, .generation = 3}));
  EXPECT_EQ(remembered(), (ReplayMemory{.nonce_generation = 3, .lost_at_unix = NOW, .extra = {}}));
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 3U) << ::testing::PrintToString(warned);
  EXPECT_TRUE(warned[0].starts_with("sync: nonce file unreadable (")) << warned[0];
  EXPECT_NE(warned[0].find("kept as sync.desk-test.nonces.json.unreadable-1"), std::string::npos) << warned[0];
  EXPECT_EQ(warned[1], "sync: requests of A are refused: its nonces were lost with a damaged, missing or older nonce "
                       "file; pair the phone again");
  EXPECT_TRUE(warned[2].starts_with("sync: requests of B are refused")) << warned[2];

  // A phone paired after the loss is served, and its replay refused.
  EXPECT_TRUE(accept("C", "n", NOW + 1));
  EXPECT_FALSE(accept("C", "n", NOW + 1));
  // Unpaired and paired again, a phone starts afresh.
  const std::vector<std::string> keep = {"B", "C"};
  prune(keep);
  EXPECT_TRUE(accept("A", "new", NOW + 60));
  EXPECT_EQ(load_nonce_set(file()),
            (NonceSet{.seen = {{"A", {"new"}}, {"C", {"n"}}}, .lost_at_unix = NOW, .generation = 6}));
  EXPECT_EQ(warnings().size(), 3U) << "said once each";
}

INSTANTIATE_TEST_SUITE_P(ReplayGuard, DamagedNonceFile,
                         ::testing::Values(DamagedCase{"Empty", ""},
                                           DamagedCase{"Torn", R"({"seen":{"A":["old"],"B":["oth)"},
                                           DamagedCase{"Garbage", std::string("\x7f" "ELF\0\x01\xff", 7)},
                                           DamagedCase{"WrongShape", R"({"seen":{"A":"old"}})"}),
                         [](const auto& info) { return info.param.name; });

// Each damage keeps its copy, and the copy of the damage before goes: one
// set-aside copy of each file stays in the profile, however often the
// program finds its record damaged.
TEST_F(ReplayGuard, ASecondDamagedFileTakesTheFirstOnesPlaceAside) {
  const auto copies = [this] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(profile())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".unreadable-") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  write_file(file(), "first");
  EXPECT_FALSE(accept("A", "x"));
  write_file(file(), "second");
  restart();
  EXPECT_FALSE(accept("A", "x"));
  EXPECT_EQ(copies(), std::vector<std::string>{"sync.desk-test.nonces.json.unreadable-2"});
  EXPECT_EQ(read_file(fs::path(file()) += ".unreadable-2"), "second");
  for (const char* bytes : {"third", "fourth"}) {
    write_file(journal(), bytes);
    restart();
    EXPECT_FALSE(accept("A", "x"));
  }
  EXPECT_EQ(copies(), (std::vector<std::string>{"sync.desk-test.nonces.json.journal.unreadable-2",
                                                "sync.desk-test.nonces.json.unreadable-2"}));
  EXPECT_EQ(read_file(fs::path(journal()) += ".unreadable-2"), "fourth");
}

// A file that cannot be read is left as it is and every signed request is
// refused (said once) until it reads again; then its nonces still hold.
TEST_F(ReplayGuard, AFileThatCannotBeReadRefusesEveryNonceUntilItReads) {
  ASSERT_TRUE(accept("A", "old"));
  const std::string before = read_file(file());
  // The guard reads the record again once it forgets what it held (as a
  // new run does); the identity stays cached, so only the record's read
  // fails below (its vouch reads: a vouch that does not is a case below).
  reset_replay_guard_for_tests();
  {
    syncsafe::ScopedFileFaults faults(
        [this](syncsafe::FileOp op, const fs::path& path) {
          return op == syncsafe::FileOp::Read && path != vouch_file() ? EIO : 0;
        },
        [](std::uint64_t) {});
    EXPECT_FALSE(accept("A", "old")) << "a replayed nonce passed";
    EXPECT_FALSE(accept("A", "new"));
    prune({});
  }
  EXPECT_EQ(read_file(file()), before);
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 2U) << ::testing::PrintToString(warned);
  EXPECT_EQ(warned[0], "sync: nonce not recorded: the nonce file sync.desk-test.nonces.json cannot be read "
                       "(Input/output error (os error 5)); signed requests are refused until it can");
  EXPECT_TRUE(warned[1].starts_with("sync: nonce file not pruned: the nonce file")) << warned[1];

  EXPECT_FALSE(accept("A", "old"));
  EXPECT_TRUE(accept("A", "new"));
  EXPECT_EQ(warnings().size(), 2U);
}

// A folder where the file should be: nothing is read, nothing replaces it.
TEST_F(ReplayGuard, AFolderInPlaceOfTheFileRefusesEveryNonce) {
  fs::create_directories(file());
  EXPECT_FALSE(accept("A", "x"));
  EXPECT_FALSE(accept("A", "y"));
  EXPECT_TRUE(fs::is_directory(file()));
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1U) << ::testing::PrintToString(warned);
  EXPECT_NE(warned[0].find("cannot be read (Is a directory"), std::string::npos) << warned[0];
}

TEST_F(ReplayGuard, ADamagedFileThatCannotBeKeptAsideStaysAndRefusesEveryNonce) {
  write_file(file(), "garbage");
  {
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const fs::path& path) {
          return op == syncsafe::FileOp::Create && path.string().find(".unreadable") != std::string::npos ? EIO : 0;
        },
        [](std::uint64_t) {});
    EXPECT_FALSE(accept("A", "x"));
    EXPECT_FALSE(accept("A", "y"));
    prune({});
  }
  EXPECT_EQ(read_file(file()), "garbage");
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 2U) << ::testing::PrintToString(warned);
  EXPECT_TRUE(warned[0].starts_with("sync: nonce not recorded: the nonce file sync.desk-test.nonces.json is "
                                    "unreadable (")) << warned[0];
  EXPECT_NE(warned[0].find("it could not be kept aside"), std::string::npos) << warned[0];
  EXPECT_TRUE(warned[1].starts_with("sync: nonce file not pruned: ")) << warned[1];
}

// The fresh record cannot be written: the damaged file stays at its place
// with its copy made once, and the next try finishes the move.
TEST_F(ReplayGuard, AFreshRecordThatCannotBeWrittenLeavesTheDamagedFileInPlace) {
  write_file(file(), "garbage");
  {
    syncsafe::ScopedFileFaults faults(
        [this](syncsafe::FileOp op, const fs::path& path) {
          return op == syncsafe::FileOp::Rename && path == file() ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    EXPECT_FALSE(accept("A", "x"));
    EXPECT_FALSE(accept("A", "x"));
  }
  EXPECT_EQ(read_file(file()), "garbage");
  EXPECT_FALSE(accept("A", "x"));
  EXPECT_EQ(read_file(fs::path(file()) += ".unreadable-1"), "garbage");
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".unreadable-2"));
  EXPECT_EQ(read_file(file()), R"({"seen":{}})");
  EXPECT_EQ(load_nonce_set(file()), (NonceSet{.seen = {}, .lost_at_unix = NOW, .generation = 1}));
}

// The record is rewritten for every request: one phone's share of it is
// bounded, and a phone that fills it is refused until it is paired again.
TEST_F(ReplayGuard, APhoneWhoseNoncesFillItsShareIsRefusedUntilPairedAgain) {
  constexpr std::size_t LONG = MAX_NONCE_BYTES;
  NonceSet full;
  std::set<std::string>& nonces = full.seen["A"];
  for (std::size_t i = 0; i < MAX_NONCE_RECORD_BYTES_PER_DEVICE / (LONG + 3); ++i) {
    std::string nonce = std::to_string(i);
    nonce.resize(LONG, 'n');
    nonces.insert(std::move(nonce));
  }
  ASSERT_TRUE(save_nonce_set(full, file()));
  const std::size_t room = MAX_NONCE_RECORD_BYTES_PER_DEVICE - nonces.size() * (LONG + 3);
  ASSERT_LT(room, LONG + 3);

  EXPECT_FALSE(accept("A", std::string(LONG, 'x')));
  EXPECT_TRUE(accept("A", std::string(room - 3, 'y'))) << "the last that fits";
  EXPECT_FALSE(accept("A", "z"));
  EXPECT_TRUE(accept("B", std::string(LONG, 'x'))) << "another phone has a share of its own";
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1U) << ::testing::PrintToString(warned);
  EXPECT_EQ(warned[0], "sync: requests of A are refused: its nonces fill the 4194304 bytes the record keeps for one "
                       "phone; pair the phone again");

  const std::vector<std::string> keep = {"B"};
  prune(keep);
  EXPECT_TRUE(accept("A", "z"));
}

// An appended nonce goes with a flush its request makes next: its line
// must be written out to the disk before the request is served; no
// rename, no flush of its own.
TEST_F(ReplayGuard, AnAppendedNonceIsWrittenOutBeforeItIsServed) {
  // The first record of a run is written whole.
  ASSERT_TRUE(accept("A", "w"));
  std::vector<std::tuple<syncsafe::FileOp, fs::path, bool>> seen;
  {
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          if (op != syncsafe::FileOp::WriteCall) seen.emplace_back(op, path, false);
          return 0;
        },
        [](std::uint64_t) {},
        [&](syncsafe::FileOp op, const fs::path& path, int error) {
          if (error == 0) seen.emplace_back(op, path, true);
        });
    ASSERT_TRUE(accept("A", "x"));
  }
  // Its vouch follows, appended the same way.
  EXPECT_EQ(seen, (std::vector<std::tuple<syncsafe::FileOp, fs::path, bool>>{
                      {syncsafe::FileOp::Open, journal(), false},
                      {syncsafe::FileOp::Write, journal(), false},
                      {syncsafe::FileOp::WriteOut, journal(), false},
                      {syncsafe::FileOp::WriteOut, journal(), true},
                      {syncsafe::FileOp::Open, vouch_file(), false},
                      {syncsafe::FileOp::Write, vouch_file(), false},
                      {syncsafe::FileOp::WriteOut, vouch_file(), false},
                      {syncsafe::FileOp::WriteOut, vouch_file(), true}}));
}

TEST_F(ReplayGuard, ANonceThatCannotBeRecordedIsRefused) {
  ASSERT_TRUE(accept("A", "x"));
  const std::string before = read_file(file());
  {
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const fs::path&) { return op == syncsafe::FileOp::Write ? ENOSPC : 0; },
        [](std::uint64_t) {});
    EXPECT_FALSE(accept("A", "y"));
  }
  EXPECT_EQ(read_file(journal()).find("\"y\""), std::string::npos);
  EXPECT_EQ(read_file(file()), before);
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_TRUE(warned[0].starts_with("sync: nonce not recorded: io: ")) << warned[0];
  // Nothing was recorded: the same nonce passes once the disk takes it.
  EXPECT_TRUE(accept("A", "y"));
}

TEST_F(ReplayGuard, PruningKeepsOnlyTheListedDevices) {
  for (const char* device : {"A", "B", "C"}) ASSERT_TRUE(accept(device, "n"));
  const std::vector<std::string> keep = {"B", "Z"};
  prune(keep);
  EXPECT_EQ(read_file(file()), R"({"seen":{"B":["n"]}})");
  EXPECT_EQ(load_nonce_set(file()).generation, 4U);
  prune({});
  EXPECT_EQ(read_file(file()), R"({"seen":{}})");
  EXPECT_EQ(load_nonce_set(file()).generation, 5U);
  // A phone unpaired and paired again under its id starts afresh.
  EXPECT_TRUE(accept("A", "n"));
}

TEST_F(ReplayGuard, TwoThreadsSendingOneNonceLetExactlyOneThrough) {
  constexpr int ROUNDS = 25;
  constexpr int THREADS = 4;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string nonce = "nonce-" + std::to_string(round);
    std::atomic<int> passed{0};
    std::atomic<bool> go{false};
    {
      std::vector<std::jthread> senders;
      for (int t = 0; t < THREADS; ++t) {
        senders.emplace_back([&] {
          while (!go.load()) std::this_thread::yield();
          if (accept("A", nonce)) passed.fetch_add(1);
        });
      }
      go.store(true);
    }
    EXPECT_EQ(passed.load(), 1) << nonce;
  }
  EXPECT_EQ(load_nonce_set(file()).seen.at("A").size(), static_cast<std::size_t>(ROUNDS));
}

TEST(NonceSets, InsertAndRetain) {
  NonceSet nonces;
  EXPECT_TRUE(nonce_set_insert(nonces, "A", "x"));
  EXPECT_FALSE(nonce_set_insert(nonces, "A", "x"));
  EXPECT_TRUE(nonce_set_insert(nonces, "B", "x"));
  const std::vector<std::string> keep = {"B"};
  nonce_set_retain_devices(nonces, keep);
  EXPECT_EQ(nonces.seen, (SeenNonces{{"B", {"x"}}}));
}

}  // namespace
}  // namespace tavik::sync::test
