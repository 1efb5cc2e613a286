// The replay guard: nonces accepted once per device, the file's read and
// written forms, an unreadable file set aside, and two requests racing
// with one nonce.

#include "tavik/sync/identity/replay_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "link_fixture.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class ReplayGuard : public ::testing::Test {
 protected:
  const fs::path& profile() const { return m_dir.path(); }
  fs::path file() const { return nonce_file_path(profile()); }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& record : m_log.records()) {
      if (record.level == base::LogLevel::Warn) out.push_back(record.message);
    }
    return out;
  }

  testing::TempDir m_dir;
  testing::CapturedLog m_log;
  platform::ScopedHostNameForTests m_host{std::string(test::HOST)};
};

TEST_F(ReplayGuard, ANonceIsAcceptedOncePerDevice) {
  EXPECT_EQ(file().filename(), "sync.desk-test.nonces.json");
  EXPECT_TRUE(check_and_record_nonce(profile(), "A", "y"));
  EXPECT_TRUE(check_and_record_nonce(profile(), "A", "x"));
  EXPECT_TRUE(check_and_record_nonce(profile(), "B", "x"));
  EXPECT_EQ(read_file(file()), R"({"seen":{"A":["x","y"],"B":["x"]}})");

  const std::string before = read_file(file());
  EXPECT_FALSE(check_and_record_nonce(profile(), "A", "x"));
  EXPECT_EQ(read_file(file()), before);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ReplayGuard, ANonceLongerThan256BytesIsRefusedBeforeItIsRecorded) {
  EXPECT_FALSE(check_and_record_nonce(profile(), "A", std::string(257, 'n')));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(check_and_record_nonce(profile(), "A", std::string(256, 'n')));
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
                      GuardReadCase{"TrailingWhiteSpace", "{\"seen\":{\"A\":[\"x\"]}}\n", {{"A", {"x"}}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReplayGuard, AMissingFileReadsAsEmptyWithoutAWord) {
  EXPECT_TRUE(load_nonce_set(file()).seen.empty());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ReplayGuard, AnUnreadableFileIsSetAsideNeverOverwritten) {
  write_file(file(), R"({"seen":{"A":["old"]})");  // cut short
  EXPECT_TRUE(check_and_record_nonce(profile(), "A", "new"));
  const fs::path aside = fs::path(file()) += ".unreadable-1";
  EXPECT_EQ(read_file(aside), R"({"seen":{"A":["old"]})");
  EXPECT_EQ(read_file(file()), R"({"seen":{"A":["new"]}})");
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_TRUE(warned[0].starts_with("sync: nonce file unreadable (")) << warned[0];
  EXPECT_NE(warned[0].find("starting empty"), std::string::npos);
  EXPECT_NE(warned[0].find("sync.desk-test.nonces.json.unreadable-1"), std::string::npos) << warned[0];

  // A second damaged file goes beside the first, not over it.
  write_file(file(), "");
  EXPECT_TRUE(load_nonce_set(file()).seen.empty());
  EXPECT_EQ(read_file(aside), R"({"seen":{"A":["old"]})");
  EXPECT_EQ(read_file(fs::path(file()) += ".unreadable-2"), "");
}

TEST_F(ReplayGuard, AnUnreadableFileThatCannotBeSetAsideRefusesEveryNonce) {
  write_file(file(), "garbage");
  syncsafe::ScopedFileFaults faults(
      [](syncsafe::FileOp op, const fs::path& path) {
        return op == syncsafe::FileOp::Rename && path.string().find(".unreadable") != std::string::npos ? EIO : 0;
      },
      [](std::uint64_t) {});
  EXPECT_FALSE(check_and_record_nonce(profile(), "A", "x"));
  prune_device_nonces(profile(), {});
  EXPECT_EQ(read_file(file()), "garbage");
  const auto warned = warnings();
  ASSERT_FALSE(warned.empty());
  EXPECT_TRUE(warned.back().starts_with("sync: nonce file not pruned: ")) << warned.back();
}

TEST_F(ReplayGuard, ANonceThatCannotBeRecordedIsRefused) {
  ASSERT_TRUE(check_and_record_nonce(profile(), "A", "x"));
  const std::string before = read_file(file());
  {
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const fs::path&) { return op == syncsafe::FileOp::Rename ? ENOSPC : 0; },
        [](std::uint64_t) {});
    EXPECT_FALSE(check_and_record_nonce(profile(), "A", "y"));
  }
  EXPECT_EQ(read_file(file()), before);
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_TRUE(warned[0].starts_with("sync: nonce not recorded: io: ")) << warned[0];
  // Nothing was recorded: the same nonce passes once the disk takes it.
  EXPECT_TRUE(check_and_record_nonce(profile(), "A", "y"));
}

TEST_F(ReplayGuard, PruningKeepsOnlyTheListedDevices) {
  for (const char* device : {"A", "B", "C"}) ASSERT_TRUE(check_and_record_nonce(profile(), device, "n"));
  const std::vector<std::string> keep = {"B", "Z"};
  prune_device_nonces(profile(), keep);
  EXPECT_EQ(read_file(file()), R"({"seen":{"B":["n"]}})");
  prune_device_nonces(profile(), {});
  EXPECT_EQ(read_file(file()), R"({"seen":{}})");
  // A phone unpaired and paired again under its id starts afresh.
  EXPECT_TRUE(check_and_record_nonce(profile(), "A", "n"));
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
          if (check_and_record_nonce(profile(), "A", nonce)) passed.fetch_add(1);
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
}  // namespace tavik::sync
