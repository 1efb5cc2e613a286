// A cut is all or nothing: a failure injected at every file operation of a
// split and of a truncation, of a plain and of a sealed session, either
// leaves the session byte for byte as it was with no new session listed, or
// the cut completed whole.

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "edit_test_support.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/scoped_env.h"

namespace tavik::editing::test {
namespace {

struct FaultCase {
  Storage storage;
  bool split;
};

class CutFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  std::expected<void, foundation::AppError> cut(EditProfile& profile, std::uint64_t cut_ms) const {
    if (GetParam().split) {
      auto split = split_session_at(profile.host(), "s1", cut_ms);
      if (!split) return std::unexpected(split.error());
      return {};
    }
    auto truncated = truncate_session_after(profile.host(), "s1", cut_ms);
    if (!truncated) return std::unexpected(truncated.error());
    return {};
  }
};

std::vector<std::string> listed(const EditProfile& profile) {
  std::vector<std::string> names;
  for (const std::string& name : profile.entries()) {
    if (!name.starts_with(".")) names.push_back(name);
  }
  return names;
}

TEST_P(CutFaults, AFailureAtAnyStepLeavesTheSessionAsItWas) {
  const EditFixture fixture = editing::testing::three_chunk_session("s1", GetParam().storage);
  const std::uint64_t cut_ms = chunk_starts_ms(fixture)[1] + 700;
  const auto no_pause = [](std::uint64_t) {};
  // A few hundred cuts, each flushing its files to disk: in memory, where a
  // flush costs nothing, they take seconds instead of a minute.
  tavik::testing::ScopedEnv env;
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) env.set("TMPDIR", "/dev/shm");
  EditProfile profile;
  profile.write(fixture);
  // Each round starts from a copy of the session as written.
  const fs::path original = profile.path() / "original";
  fs::copy(profile.folder("s1"), original, fs::copy_options::recursive);
  const auto before = editing::testing::folder_snapshot(original);
  const auto restore = [&] {
    for (const auto& entry : fs::directory_iterator(profile.sessions())) {
      fs::remove_all(entry.path());
      sealfile::forget_cached_session_key(entry.path());
    }
    fs::copy(original, profile.folder("s1"), fs::copy_options::recursive);
  };

  // A clean run counts the operations.
  std::size_t operations = 0;
  {
    const syncsafe::ScopedFileFaults counting(
        [&operations](syncsafe::FileOp, const fs::path&) {
          ++operations;
          return 0;
        },
        no_pause);
    const auto clean = cut(profile, cut_ms);
    ASSERT_TRUE(clean) << clean.error().text();
  }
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
          no_pause);
      done = cut(profile, cut_ms);
    }
    SCOPED_TRACE(failed_op);
    if (!done) {
      ++failed;
      EXPECT_EQ(differences(before, editing::testing::folder_snapshot(profile.folder("s1"))), std::vector<std::string>{})
          << done.error().text();
      EXPECT_EQ(listed(profile), std::vector<std::string>{"s1"});
      continue;
    }
    // Completed: the audio is whole across the two parts, or the head is the
    // original's beginning.
    const std::vector<std::int16_t> whole = fixture_track(fixture, false);
    std::vector<std::int16_t> audio = session_track(profile.folder("s1"), false);
    EXPECT_EQ(audio.size(), fixture.chunks[0].mic.size() + 700 * 16);
    if (GetParam().split) {
      const std::vector<std::string> names = listed(profile);
      ASSERT_EQ(names.size(), 2u);
      const auto tail = session_track(profile.folder(names[0] == "s1" ? names[1] : names[0]), false);
      audio.insert(audio.end(), tail.begin(), tail.end());
      EXPECT_EQ(audio, whole);
    } else {
      EXPECT_TRUE(std::equal(audio.begin(), audio.end(), whole.begin()));
    }
  }
  // Most steps come before the point where the cut lands.
  EXPECT_GT(failed, operations / 2);
  std::cout << operations << " operations, " << failed << " failures refused the cut whole\n";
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
