// The escape check and the removal of a whole session folder.

#include "tavik/editing/session_folder_checks.h"

#include "edit_test_support.h"
#include "tavik/sealfile/key_store.h"

namespace tavik::editing::test {
namespace {

TEST(EnsureInsideSessionsRoot, GivesTheCanonicalFolderOfASessionInside) {
  EditProfile profile;
  fs::create_directories(profile.folder("a"));
  // The extra "." gives the path a spelling that differs from the canonical one, so the equality
  // below also fails if the path is handed back as it came.
  auto inside = ensure_inside_sessions_root(profile.sessions(), profile.sessions() / "." / "a");
  ASSERT_TRUE(inside) << inside.error().text();
  EXPECT_EQ(*inside, fs::canonical(profile.folder("a")));
}

TEST(EnsureInsideSessionsRoot, RefusesLinksOutTheRootItselfAndMissingPaths) {
  EditProfile profile;
  tavik::testing::TempDir elsewhere;
  // By its spelling the link lies under the root. It counts as outside once it is resolved, so a
  // check on the unresolved text would let it through.
  fs::create_symlink(elsewhere.path(), profile.folder("out"));
  fs::create_directories(profile.folder("a"));
  const auto escapes = foundation::AppError::config("session path escapes the sessions directory (symlink?)");
  EXPECT_EQ(ensure_inside_sessions_root(profile.sessions(), profile.folder("out")).error(), escapes);
  EXPECT_EQ(ensure_inside_sessions_root(profile.sessions(), profile.sessions()).error(), escapes);
  // "a/.." resolves to the root itself, which is refused like the plain root above. Accepting it
  // would let a removal take every session at once.
  EXPECT_EQ(ensure_inside_sessions_root(profile.sessions(), profile.folder("a") / "..").error(), escapes);
  // A sibling whose name begins with the root's is outside too.
  fs::create_directories(profile.path() / "sessions-old" / "x");
  EXPECT_EQ(ensure_inside_sessions_root(profile.sessions(), profile.path() / "sessions-old" / "x").error(), escapes);
  // A path has to exist to be resolved, so a missing one fails with a different error than an
  // escape. rfind with position 0 tests the prefix and leaves the rest of the message open.
  const auto missing = ensure_inside_sessions_root(profile.sessions(), profile.folder("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("canonicalize session path: ", 0), 0u);
  // The path given here does exist, as the link made above, so the failure can come from the root
  // alone, and the prefix has to say so.
  const auto no_root = ensure_inside_sessions_root(profile.path() / "nowhere", profile.folder("out"));
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().text().rfind("canonicalize sessions root: ", 0), 0u);
}

TEST(RemoveSessionFolder, DeletesTheFolderAndForgetsItsSessionKey) {
  EditProfile profile;
  profile.write(editing::testing::three_chunk_session("s1", Storage::Sealed));
  // Asking for the key here gets it cached. Without this step the last check would pass even if
  // the removal forgot nothing.
  ASSERT_TRUE(sealfile::session_key_for_folder(profile.folder("s1")));
  ASSERT_TRUE(remove_session_folder(profile.sessions(), profile.folder("s1")));
  EXPECT_FALSE(fs::exists(profile.folder("s1")));
  // A folder of that name without key.json has a key only while the old
  // one is still cached.
  fs::create_directories(profile.folder("s1"));
  EXPECT_FALSE(sealfile::session_key_for_folder(profile.folder("s1")));
}

TEST(RemoveSessionFolder, ALinkOutOfTheRootIsRefusedAndNothingIsDeleted) {
  EditProfile profile;
  tavik::testing::TempDir elsewhere;
  std::ofstream(elsewhere / "keep.txt") << "keep";
  fs::create_symlink(elsewhere.path(), profile.folder("out"));
  EXPECT_EQ(remove_session_folder(profile.sessions(), profile.folder("out")).error(),
            foundation::AppError::config("session path escapes the sessions directory (symlink?)"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  // The link survives as well as its target, so the refusal comes before any deletion.
  EXPECT_TRUE(fs::is_symlink(profile.folder("out")));
}

TEST(RemoveSessionFolder, LinksInsideAreRemovedNotFollowed) {
  EditProfile profile;
  tavik::testing::TempDir elsewhere;
  std::ofstream(elsewhere / "keep.txt") << "keep";
  fs::create_directories(profile.folder("s1"));
  // A removal that walked through this link would delete keep.txt, which lies outside the session.
  fs::create_symlink(elsewhere.path(), profile.folder("s1") / "link");
  ASSERT_TRUE(remove_session_folder(profile.sessions(), profile.folder("s1")));
  EXPECT_FALSE(fs::exists(profile.folder("s1")));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
}

}  // namespace
}  // namespace tavik::editing::test
