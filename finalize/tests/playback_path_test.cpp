/*
 * Checks how a session id becomes the path of its meeting.opus. The fixture makes a sessions
 * folder in a temporary profile, and its context maps an id to a folder below it. The cases cover
 * the spelling of the id, the presence of a real file, and links, where the path counts by what it
 * resolves to and not by where it was asked for.
 */
#include "tavik/finalize/playback_path.h"

#include <gtest/gtest.h>

#include <string>

#include "file_helpers.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::finalize {
namespace {

class PlaybackPath : public ::testing::Test {
 protected:
  PlaybackPath() { std::filesystem::create_directories(sessions()); }

  FinalizeContext context() const {
    FinalizeContext made;
    made.profile_dir = m_profile / "profile";
    // The lambda holds its own copy of the folder and joins the id unchecked, so ".." would lead
    // out of sessions if resolve_playback_path did not refuse it.
    made.session_dir_of = [root = sessions()](std::string_view id) { return root / std::string(id); };
    return made;
  }
  std::filesystem::path sessions() const { return m_profile / "profile" / "sessions"; }

  // Built before the constructor body runs, so sessions() already has a root there.
  tavik::testing::TempDir m_profile;
};

TEST_F(PlaybackPath, IdsOutsideTheAllowedSetAreRefusedAsTheyStand) {
  for (const std::string& id :
       {std::string(256, 'a'), std::string(), std::string(".hidden"), std::string("a/b"), std::string("a\\b"),
        std::string("a b"), std::string("caf\xc3\xa9"), std::string("..")}) {
    const auto result = resolve_playback_path(context(), id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), FinalizeError::config("invalid session id: " + id));
  }
}

TEST_F(PlaybackPath, TheArchiveOfASessionResolvesToItsCanonicalPath) {
  test::write_text(sessions() / "2026-01-05_10-00-00_ab.c" / "meeting.opus", "OggS");
  const auto result = resolve_playback_path(context(), "2026-01-05_10-00-00_ab.c");
  ASSERT_TRUE(result) << result.error().display();
  // canonical also resolves links in the temporary directory's own path, so the comparison holds
  // where that root is itself a link.
  EXPECT_EQ(*result, std::filesystem::canonical(sessions() / "2026-01-05_10-00-00_ab.c" / "meeting.opus"));
  // A 255-byte id is still an id.
  EXPECT_EQ(resolve_playback_path(context(), std::string(255, 'a')).error(),
            FinalizeError::config("meeting.opus not found"));
}

TEST_F(PlaybackPath, AMissingArchiveOrAFolderOfThatNameIsNotFound) {
  std::filesystem::create_directories(sessions() / "empty");
  // A directory named meeting.opus exists too, so a bare existence test would not tell it from an
  // archive.
  std::filesystem::create_directories(sessions() / "folder" / "meeting.opus");
  for (const char* id : {"empty", "folder", "absent"}) {
    EXPECT_EQ(resolve_playback_path(context(), id).error(), FinalizeError::config("meeting.opus not found")) << id;
  }
}

TEST_F(PlaybackPath, LinksMayMoveWithinTheSessionsFolderButNeverOutOfIt) {
  const auto escapes = FinalizeError::config("playback path escapes the sessions directory (symlink?)");
  // The archive is a link to a file elsewhere.
  test::write_text(m_profile / "elsewhere" / "secret.opus", "OggS");
  std::filesystem::create_directories(sessions() / "linked-file");
  std::filesystem::create_symlink(m_profile / "elsewhere" / "secret.opus", sessions() / "linked-file" / "meeting.opus");
  EXPECT_EQ(resolve_playback_path(context(), "linked-file").error(), escapes);
  // The session folder is a link to a folder elsewhere, one whose name
  // only starts like the sessions folder's.
  test::write_text(m_profile / "profile" / "sessions-old" / "meeting.opus", "OggS");
  // As text, ".../sessions-old" begins with ".../sessions", so a plain string prefix test would
  // let this folder through.
  std::filesystem::create_directory_symlink(m_profile / "profile" / "sessions-old", sessions() / "linked-folder");
  EXPECT_EQ(resolve_playback_path(context(), "linked-folder").error(), escapes);
  // A link that stays inside resolves to the real file.
  test::write_text(sessions() / "real" / "meeting.opus", "OggS");
  std::filesystem::create_directory_symlink(sessions() / "real", sessions() / "alias");
  const auto inside = resolve_playback_path(context(), "alias");
  ASSERT_TRUE(inside) << inside.error().display();
  EXPECT_EQ(*inside, std::filesystem::canonical(sessions() / "real" / "meeting.opus"));
}

}  // namespace
}  // namespace tavik::finalize
