/*
 * Checks how syncsafe_root_relative splits a path into a session folder and the part below it. A
 * registered root decides first; with no matching root, a component named "sessions" marks where
 * the folder follows. The registered roots are shared by the whole process and outlast a test, so
 * each fixture and test clears them before it starts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "tavik/syncsafe/session_locator.h"

namespace tavik::syncsafe {
namespace {

struct LocatorCase {
  // Becomes part of the test's name, so it must be unique within its table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* path;
  // Empty when the path must not be located at all.
  std::optional<SessionLocation> expected;
};

SessionLocation at(const char* folder, const char* relative) { return {folder, relative}; }

class WithRegisteredRoot : public ::testing::TestWithParam<LocatorCase> {
 protected:
  void SetUp() override {
    syncsafe_clear_roots_for_tests();
    syncsafe_register_root("/P/sessions");
  }
  void TearDown() override { syncsafe_clear_roots_for_tests(); }
};

TEST_P(WithRegisteredRoot, LocatesTheSessionFolder) {
  EXPECT_EQ(syncsafe_root_relative(GetParam().path), GetParam().expected);
}

// The first component below the root is the folder, even if "sessions" comes again later, and
// something must follow it. A folder starting with a dot counts only with an id before its suffix:
// ".a1.importing" passes, "..importing" has none. Repeated separators and "." are dropped, while
// ".." or bytes that are not UTF-8 refuse the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithRegisteredRoot,
    ::testing::Values(
        LocatorCase{"chunk_file", "/P/sessions/2024-05-01 Standup/chunks/0001/mic.wav",
                    at("/P/sessions/2024-05-01 Standup", "chunks/0001/mic.wav")},
        LocatorCase{"folder_itself", "/P/sessions/2024-05-01 Standup", std::nullopt},
        LocatorCase{"importing_folder", "/P/sessions/.a1.importing/transcript.json",
                    at("/P/sessions/.a1.importing", "transcript.json")},
        LocatorCase{"hidden_folder", "/P/sessions/.hidden/x.json", std::nullopt},
        LocatorCase{"importing_without_id", "/P/sessions/..importing/x.json", std::nullopt},
        LocatorCase{"splitting_folder", "/P/sessions/.a1.splitting/chunks/0003/mic.wav",
                    at("/P/sessions/.a1.splitting", "chunks/0003/mic.wav")},
        LocatorCase{"splitting_without_id", "/P/sessions/..splitting/x.json", std::nullopt},
        LocatorCase{"dot_dot_below_folder", "/P/sessions/F/../G/x.json", std::nullopt},
        LocatorCase{"repeated_separators_and_dots", "/P//sessions/./F//./key.json", at("/P/sessions/F", "key.json")},
        LocatorCase{"nested_session_word_under_root", "/P/sessions/F/sessions/G/a.json",
                    at("/P/sessions/F", "sessions/G/a.json")},
        LocatorCase{"not_utf8_below", "/P/sessions/F/bad\xFF.json", std::nullopt},
        LocatorCase{"not_utf8_folder", "/P/sessions/F\xFF/a.json", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Registers no root, so clearing beforehand is enough.
class OutsideEveryRoot : public ::testing::TestWithParam<LocatorCase> {
 protected:
  void SetUp() override { syncsafe_clear_roots_for_tests(); }
};

TEST_P(OutsideEveryRoot, FallsBackToTheSessionsComponent) {
  EXPECT_EQ(syncsafe_root_relative(GetParam().path), GetParam().expected);
}

// Here the last "sessions" wins, unlike below a registered root: "/D/sessions/F/sessions/G/a.json"
// gives folder G, not F. A relative path yields a relative folder, and a path inside a sync inbox
// is refused though its tail has the usual form.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideEveryRoot,
    ::testing::Values(
        LocatorCase{"backup_copy", "/Backup/sessions/F/notes.json", at("/Backup/sessions/F", "notes.json")},
        LocatorCase{"sync_inbox", "/x/sync.m1.inbox/sessions/F/a.json", std::nullopt},
        LocatorCase{"later_sessions_wins", "/D/sessions/F/sessions/G/a.json", at("/D/sessions/F/sessions/G", "a.json")},
        LocatorCase{"too_few_components", "/sessions/F", std::nullopt},
        LocatorCase{"no_sessions_component", "/home/u/notes/F/a.json", std::nullopt},
        LocatorCase{"relative_path", "sessions/F/a/b.wav", at("sessions/F", "a/b.wav")}),
    [](const auto& info) { return info.param.name; });

// Both roots match the first path; the shorter one would give folder "/P/sessions/F" with
// "inner/G/x.json" below it. The second path lies under the shorter root only.
TEST(RegisteredRoots, LongestMatchingRootWinsAndDuplicatesAreIgnored) {
  syncsafe_clear_roots_for_tests();
  syncsafe_register_root("/P/sessions");
  syncsafe_register_root("/P/sessions/");
  syncsafe_register_root("/P/sessions/F/inner");
  EXPECT_EQ(syncsafe_root_relative("/P/sessions/F/inner/G/x.json"), at("/P/sessions/F/inner/G", "x.json"));
  EXPECT_EQ(syncsafe_root_relative("/P/sessions/F/a.json"), at("/P/sessions/F", "a.json"));
  syncsafe_clear_roots_for_tests();
}

// No registered root covers "/Q", so the lookup must give the same answer however many roots the
// writer has added so far.
TEST(RegisteredRoots, ConcurrentRegistrationAndLookupAgree) {
  syncsafe_clear_roots_for_tests();
  std::atomic<int> wrong{0};
  {
    // Both threads join at the end of this block, so the count is final and all 200 roots are
    // registered before the checks below.
    std::jthread writer([] {
      for (int i = 0; i < 200; ++i) syncsafe_register_root("/R" + std::to_string(i) + "/sessions");
    });
    std::jthread reader([&] {
      for (int i = 0; i < 2000; ++i) {
        if (syncsafe_root_relative("/Q/sessions/F/a.json") != at("/Q/sessions/F", "a.json")) ++wrong;
      }
    });
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(syncsafe_root_relative("/R199/sessions/F/a.json"), at("/R199/sessions/F", "a.json"));
  syncsafe_clear_roots_for_tests();
}

}  // namespace
}  // namespace tavik::syncsafe
