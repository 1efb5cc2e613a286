// A phone import killed (SIGKILL, in a child process) as it finishes: the
// staged session has become its library folder and the inbox's
// bookkeeping is under way. Killed as the import record's temporary is
// renamed, it leaves that temporary; killed as the staged folder goes
// (the claim already gone), it leaves staged files no pass imports again.
// The import passes of the next run sweep both, as a session folder's
// leftovers are: the temporary once no writer can own it, the staged
// files of a session imported already at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "phone_import_fixture.h"
#include "tavik/sync/import/import_worker.h"
#include "tavik/sync/import/import_writing.h"
#include "tavik/sync/import/phone_session_import.h"
#include "tavik/sync/inbox/inbox_leftovers.h"
#include "tavik/testing/child_test.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* CHILD_ROOT = "TAVIK_INBOX_LEFTOVER_ROOT";
constexpr const char* CHILD_SESSIONS = "TAVIK_INBOX_LEFTOVER_SESSIONS";
constexpr const char* CHILD_KEY = "TAVIK_INBOX_LEFTOVER_KEY";
constexpr const char* CHILD_MOMENT = "TAVIK_INBOX_LEFTOVER_MOMENT";
constexpr const char* AT_THE_RECORD = "record";
constexpr const char* AT_THE_STAGED_FOLDER = "staged";
constexpr std::string_view SESSION = "tavik-17000";

fs::path staged_folder(const fs::path& root) { return staged_sessions_dir(root, PHONE) / std::string(SESSION); }

// The child's side: the parent's inbox, library and content key, the
// import of the staged session, and death at the named moment of its end.
TEST(InboxLeftoversChild, ImportsUntilKilled) {
  const char* root_text = std::getenv(CHILD_ROOT);
  if (root_text == nullptr) GTEST_SKIP() << "runs only as the child of the inbox leftovers test";
  const fs::path root = root_text;
  const std::string moment = std::getenv(CHILD_MOMENT);
  const auto key = base::base64_decode(std::getenv(CHILD_KEY));
  ASSERT_TRUE(key && key->size() == 32);
  const crypto::Key32 private_key(std::span<const std::uint8_t, 32>(key->data(), 32));
  sealfile::reset_key_store_for_tests();
  sealfile::add_content_key(private_key);
  sealfile::set_content_public_key(crypto::x25519_public_key(private_key));
  const syncsafe::ScopedFileFaults kill_at(
      [&](syncsafe::FileOp op, const fs::path& path) {
        // A rename is told its destination: the import record itself.
        if (moment == AT_THE_RECORD && op == syncsafe::FileOp::Rename &&
            path == imported_marker_path(root, PHONE, SESSION)) {
          ::raise(SIGKILL);
        }
        if (moment == AT_THE_STAGED_FOLDER && op == syncsafe::FileOp::RemoveDir && path == staged_folder(root)) {
          ::raise(SIGKILL);
        }
        return 0;
      },
      [](std::uint64_t) {});
  const StagedSessionView view{root, std::string(PHONE), std::string(SESSION), {"desk-id", crypto::Key32{}}};
  const auto imported = import_phone_session(view, std::getenv(CHILD_SESSIONS));
  FAIL() << "the import was not killed " << moment << (imported ? "" : " (it failed)");
}

class InboxLeftoversFixture : public PhoneImportFixture {
 protected:
  // The import record's temporaries the child left.
  std::vector<fs::path> record_temporaries(pid_t child) const {
    std::vector<fs::path> found;
    const fs::path folder = imported_marker_path(root(), PHONE, SESSION).parent_path();
    if (!fs::is_directory(folder)) return found;
    const std::string prefix = std::string(SESSION) + ".json.tmp." + std::to_string(child) + ".";
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
  }
};

class InboxLeftovers : public InboxLeftoversFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(InboxLeftovers, WhatAKilledImportLeftIsSweptByTheNextRunsPasses) {
  const std::string moment = GetParam();
  const sealfile::ContentKeyPair key = sealfile::generate_content_key_pair();
  sealfile::add_content_key(key.private_key);
  sealfile::set_content_public_key(key.public_key);
  stage(two_chunk_session(std::string(SESSION)));
  ASSERT_TRUE(write_claim(root(), PHONE, SESSION, Claim{}));

  const pid_t child = tavik::testing::spawn_child_test(
      "InboxLeftoversChild.*", {std::string(CHILD_ROOT) + "=" + root().string(),
                                std::string(CHILD_SESSIONS) + "=" + sessions().string(),
                                std::string(CHILD_KEY) + "=" + base::base64_encode(key.private_key.bytes()),
                                std::string(CHILD_MOMENT) + "=" + moment});
  ASSERT_TRUE(tavik::testing::ended_by_sigkill(child));
  if (moment == AT_THE_RECORD) {
    ASSERT_EQ(record_temporaries(child).size(), 1u) << "the kill left the record's temporary";
    EXPECT_FALSE(read_imported_marker(root(), PHONE, SESSION).has_value());
  } else {
    ASSERT_TRUE(read_imported_marker(root(), PHONE, SESSION).has_value());
    ASSERT_FALSE(exists_nofollow(claim_path(root(), PHONE, SESSION)));
    ASSERT_TRUE(staged(SESSION));
    // The removal had taken the audio when the kill came; the manifest and
    // the transcript were left.
    for (const char* chunk : {"chunks/0001/mic.wav", "chunks/0002/mic.wav"}) {
      fs::remove(staged_folder(root()) / chunk);
    }
  }

  // The next run: its passes (the vault's opening, the hellos).
  {
    SyncImportWorker worker(quiet_import_services());
    worker.run_pass({});
  }
  EXPECT_FALSE(staged(SESSION)) << "the staged files of an imported session stayed";
  EXPECT_FALSE(exists_nofollow(claim_path(root(), PHONE, SESSION)));
  EXPECT_TRUE(read_imported_marker(root(), PHONE, SESSION).has_value());
  EXPECT_EQ(session_folders(), std::vector<std::string>{std::string(SESSION)}) << "one library session, whole";
  if (moment == AT_THE_RECORD) {
    // Another machine sharing the profile may have written it: it waits for
    // the quiet time, then goes.
    const auto left = record_temporaries(child);
    ASSERT_EQ(left.size(), 1u);
    fs::last_write_time(left[0], fs::file_time_type::clock::now() -
                                     std::chrono::seconds(INBOX_TEMPORARY_QUIET_SECONDS + 60));
    SyncImportWorker worker(quiet_import_services());
    worker.run_pass({});
    EXPECT_TRUE(record_temporaries(child).empty()) << "the import record's temporary stayed for good";
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, InboxLeftovers, ::testing::Values(AT_THE_RECORD, AT_THE_STAGED_FOLDER),
                         [](const auto& info) { return std::string(info.param); });

// The sweep's own rules: a temporary of this process, of a recent write or
// of a name of another shape stays.
using InboxLeftoverSweeps = InboxLeftoversFixture;

TEST_F(InboxLeftoverSweeps, OnlyWhatNoWriterCanStillOwnGoes) {
  constexpr std::int64_t NOW = 1'800'000'000;
  const auto written_at = [](const fs::path& path, std::int64_t at) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::system_clock::time_point(std::chrono::seconds(at))));
  };
  // No process runs under this id: above the kernel's largest.
  const std::string gone = "4294967000";
  const fs::path records = imported_marker_path(root(), PHONE, "tavik-5").parent_path();
  const fs::path dead = records / ("tavik-5.json.tmp." + gone + ".3");
  const fs::path recent = records / ("tavik-6.json.tmp." + gone + ".4");
  const fs::path mine = records / ("tavik-7.json.tmp." + std::to_string(::getpid()) + ".5");
  const fs::path other = records / "tavik-8.json.tmp";
  for (const fs::path& path : {dead, recent, mine, other}) put(path, "{}");
  written_at(dead, NOW - INBOX_TEMPORARY_QUIET_SECONDS);
  written_at(recent, NOW - 10);
  written_at(mine, NOW - 5000);
  written_at(other, NOW - 5000);
  // Staged files are the import worker's to sweep, by the import record.
  stage_file("tavik-11", "manifest.json", "{}");
  ASSERT_TRUE(write_imported_marker(root(), PHONE, "tavik-11", {{"content.manifest", digest_of("{}")}}));

  const InboxLeftoverSweep sweep = sweep_inbox_leftovers(root(), NOW);
  EXPECT_EQ(sweep.removed, (std::vector<fs::path>{dead}));
  EXPECT_EQ(sweep.look_again_at, NOW - 10 + INBOX_TEMPORARY_QUIET_SECONDS);
  for (const fs::path& path : {recent, mine, other}) EXPECT_TRUE(exists_nofollow(path)) << path;
  EXPECT_TRUE(staged("tavik-11"));
}

}  // namespace
}  // namespace tavik::sync::test
