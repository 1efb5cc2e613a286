// A cut is all or nothing: a failure injected at every file operation of a
// split and of a truncation, of a plain and of a sealed session, either
// leaves the session byte for byte as it was with no new session listed, or
// the cut completed whole. The same holds when the process dies at any of
// those operations and the next start deals with what it left.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "edit_test_support.h"
#include "tavik/editing/cut_recovery.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/session_store/leftover_temporaries.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/transient_names.h"
#include "tavik/testing/scoped_env.h"

namespace tavik::editing::test {
namespace {

struct FaultCase {
  Storage storage;
  bool split;
};

class CutFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  CutFaults() {
    // A few hundred cuts, each flushing its files to disk: in memory, where
    // a flush costs nothing, they take seconds instead of a minute.
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) m_env.set("TMPDIR", "/dev/shm");
    m_profile.emplace();
    m_profile->write(m_fixture);
    m_original = m_profile->path() / "original";
    // Each round starts from a copy of the session as written.
    fs::copy(m_profile->folder("s1"), m_original, fs::copy_options::recursive);
    m_before = editing::testing::folder_snapshot(m_original);
  }

  std::expected<void, foundation::AppError> cut() {
    if (GetParam().split) {
      auto split = split_session_at(m_profile->host(), "s1", m_cut_ms);
      if (!split) return std::unexpected(split.error());
      return {};
    }
    auto truncated = truncate_session_after(m_profile->host(), "s1", m_cut_ms);
    if (!truncated) return std::unexpected(truncated.error());
    return {};
  }

  void restore() {
    for (const auto& entry : fs::directory_iterator(m_profile->sessions())) {
      fs::remove_all(entry.path());
      sealfile::forget_cached_session_key(entry.path());
    }
    fs::copy(m_original, m_profile->folder("s1"), fs::copy_options::recursive);
  }

  // The file operations of a clean cut.
  std::size_t count_operations() {
    std::size_t operations = 0;
    {
      const syncsafe::ScopedFileFaults counting(
          [&operations](syncsafe::FileOp, const fs::path&) {
            ++operations;
            return 0;
          },
          [](std::uint64_t) {});
      const auto clean = cut();
      EXPECT_TRUE(clean) << clean.error().text();
    }
    return operations;
  }

  bool untouched() const {
    return differences(m_before, editing::testing::folder_snapshot(m_profile->folder("s1"))).empty() &&
           listed(*m_profile) == std::vector<std::string>{"s1"};
  }

  // The cut landed whole: the audio is whole across the two parts, or the
  // head is the original's beginning.
  void expect_cut_whole() const {
    const std::vector<std::int16_t> whole = fixture_track(m_fixture, false);
    std::vector<std::int16_t> audio = session_track(m_profile->folder("s1"), false);
    EXPECT_EQ(audio.size(), m_fixture.chunks[0].mic.size() + 700 * 16);
    if (GetParam().split) {
      const std::vector<std::string> names = listed(*m_profile);
      ASSERT_EQ(names.size(), 2u);
      const auto tail = session_track(m_profile->folder(names[0] == "s1" ? names[1] : names[0]), false);
      audio.insert(audio.end(), tail.begin(), tail.end());
      EXPECT_EQ(audio, whole);
    } else {
      EXPECT_EQ(listed(*m_profile), std::vector<std::string>{"s1"});
      EXPECT_TRUE(std::equal(audio.begin(), audio.end(), whole.begin()));
    }
  }

  static std::vector<std::string> listed(const EditProfile& profile) {
    std::vector<std::string> names;
    for (const std::string& name : profile.entries()) {
      if (!name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

  const EditFixture m_fixture = editing::testing::three_chunk_session("s1", GetParam().storage);
  const std::uint64_t m_cut_ms = chunk_starts_ms(m_fixture)[1] + 700;
  tavik::testing::ScopedEnv m_env;
  std::optional<EditProfile> m_profile;
  fs::path m_original;
  std::vector<std::pair<std::string, std::string>> m_before;
};

TEST_P(CutFaults, AFailureAtAnyStepLeavesTheSessionAsItWas) {
  const std::size_t operations = count_operations();
  ASSERT_GT(operations, 20u);

  std::size_t failed = 0;
  for (std::size_t fail_at = 0; fail_at < operations; ++fail_at) {
    SCOPED_TRACE(fail_at);
    restore();
    std::size_t seen = 0;
    std::string failed_op;
    std::expected<void, foundation::AppError> done;
    {
      const syncsafe::ScopedFileFaults faults(
          [&](syncsafe::FileOp op, const fs::path& path) {
            if (seen++ != fail_at) return 0;
            failed_op = std::to_string(static_cast<int>(op)) + " " + path.string();
            return EIO;
          },
          [](std::uint64_t) {});
      done = cut();
    }
    SCOPED_TRACE(failed_op);
    if (!done) {
      ++failed;
      EXPECT_EQ(differences(m_before, editing::testing::folder_snapshot(m_profile->folder("s1"))),
                std::vector<std::string>{})
          << done.error().text();
      EXPECT_EQ(listed(*m_profile), std::vector<std::string>{"s1"});
      EXPECT_EQ(m_profile->entries(), std::vector<std::string>{"s1"}) << "nothing of the cut stays hidden";
      continue;
    }
    // What a landed cut could not clean up is the next start's.
    finish_interrupted_cuts(m_profile->sessions());
    EXPECT_EQ(m_profile->entries(), listed(*m_profile));
    expect_cut_whole();
  }
  // Most steps come before the point where the cut lands.
  EXPECT_GT(failed, operations / 2);
  std::cout << operations << " operations, " << failed << " failures refused the cut whole\n";
}

// Names below the folder that a writer or a cut uses while it works.
std::vector<std::string> transient_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (syncsafe::is_transient_file_name(name) || name.starts_with(".")) {
      names.push_back(entry.path().lexically_relative(folder).string());
    }
  }
  return names;
}

TEST_P(CutFaults, ACutTheProcessDiesInIsFinishedOrTakenBackAtTheNextStart) {
  const std::size_t operations = count_operations();
  ASSERT_GT(operations, 20u);

  std::size_t taken_back = 0;
  for (std::size_t die_at = 0; die_at <= operations; ++die_at) {
    SCOPED_TRACE(die_at);
    restore();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::size_t seen = 0;
      const syncsafe::ScopedFileFaults dying(
          [&](syncsafe::FileOp, const fs::path&) {
            if (seen++ == die_at) ::_exit(0);
            return 0;
          },
          [](std::uint64_t) {});
      ::_exit(cut() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    finish_interrupted_cuts(m_profile->sessions());
    // Nothing of the cut stays hidden in the profile.
    EXPECT_EQ(m_profile->entries(), listed(*m_profile));
    for (const std::string& name : listed(*m_profile)) {
      EXPECT_EQ(transient_names(m_profile->folder(name)), std::vector<std::string>{}) << name;
    }
    if (untouched()) {
      ++taken_back;
      continue;
    }
    expect_cut_whole();
  }
  // A death before the commit takes the cut back, one during or after it
  // finishes the cut: both kinds happen.
  EXPECT_GT(taken_back, operations / 2);
  EXPECT_LT(taken_back, operations);
}

// The sweep of writers' temporaries before every file operation of a cut,
// every temporary in the session dated two hours back, as after the wall
// clock was set forward while the cut ran: the cut's prepared files are
// its writer's at work, so none goes and the cut lands whole.
TEST_P(CutFaults, ASweepAtAnyStepOfACutLeavesItsPreparedFilesWhateverTheClocksSay) {
  restore();
  const fs::path folder = m_profile->folder("s1");
  std::vector<fs::path> swept;
  bool sweeping = false;
  std::expected<void, foundation::AppError> done;
  {
    const syncsafe::ScopedFileFaults sweeps(
        [&](syncsafe::FileOp, const fs::path&) {
          if (sweeping) return 0;
          sweeping = true;
          for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && syncsafe::is_transient_file_name(entry.path().filename().string())) {
              fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(2));
            }
          }
          const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
          // The sweep's own judgement, with the removal done here: the
          // seam's lock is held.
          for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (session_store::judge_writer_temporary(entry.path(), now).goes && ::unlink(entry.path().c_str()) == 0) {
              swept.push_back(entry.path());
            }
          }
          sweeping = false;
          return 0;
        },
        [](std::uint64_t) {});
    done = cut();
  }
  EXPECT_EQ(swept, std::vector<fs::path>{});
  ASSERT_TRUE(done) << done.error().text();
  finish_interrupted_cuts(m_profile->sessions());
  expect_cut_whole();
}

INSTANTIATE_TEST_SUITE_P(Table, CutFaults,
                         ::testing::Values(FaultCase{Storage::Plain, true}, FaultCase{Storage::Sealed, true},
                                           FaultCase{Storage::Plain, false}, FaultCase{Storage::Sealed, false}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.storage == Storage::Sealed ? "Sealed" : "Plain") +
                                  (info.param.split ? "Split" : "Truncate");
                         });

}  // namespace
}  // namespace tavik::editing::test
