/*
 * Checks that a pending finalize keeps its session folder's key pinned until the same id is
 * registered again or removed. The registry outlives a single test, so each test removes what it
 * registered, and the count checks depend on that.
 */
#include "tavik/finalize/pending_finalize.h"

#include <gtest/gtest.h>

#include "tavik/sealfile/testing/sealed_profile.h"

namespace tavik::finalize {
namespace {

TEST(PendingFinalize, ASecondRegistrationReleasesTheFirstPinAndARemovalTheSecond) {
  const sealfile::testing::SealedProfile profile;
  const auto first = profile.sessions() / "s1";
  const auto second = profile.sessions() / "s1-again";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);

  register_pending_finalize("s1", sealfile::pin_session_key(first));
  EXPECT_TRUE(sealfile::session_key_pinned(first));
  // The same id with a different folder lets the two pins be told apart, and the count of one
  // below shows replacement, not addition.
  register_pending_finalize("s1", sealfile::pin_session_key(second));
  EXPECT_FALSE(sealfile::session_key_pinned(first));
  EXPECT_TRUE(sealfile::session_key_pinned(second));
  EXPECT_EQ(pending_finalize_count(), 1u);

  remove_pending_finalize("s1");
  EXPECT_FALSE(sealfile::session_key_pinned(second));
  EXPECT_EQ(pending_finalize_count(), 0u);
}

TEST(PendingFinalize, ARemovalForAnotherSessionChangesNothing) {
  const sealfile::testing::SealedProfile profile;
  const auto folder = profile.sessions() / "kept";
  std::filesystem::create_directories(folder);
  register_pending_finalize("kept", sealfile::pin_session_key(folder));

  remove_pending_finalize("other");
  // "kep" is a prefix of "kept", so this would catch an id matched only in part.
  remove_pending_finalize("kep");
  EXPECT_TRUE(sealfile::session_key_pinned(folder));

  remove_pending_finalize("kept");
  EXPECT_FALSE(sealfile::session_key_pinned(folder));
}

}  // namespace
}  // namespace tavik::finalize
