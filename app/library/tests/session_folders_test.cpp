/*
 * Checks how session folders are found on disk and what can be read out of one: its manifest,
 * speaker labels, Markdown text and preferred transcript. The tests build a LibraryProfile, put
 * files into it through profile.write or as raw text, and then hand plain paths to the library
 * functions. Listing and manifest reading answer with a value or a failure, while the Markdown and
 * transcript picks use nullopt for "nothing to give".
 */
#include "tavik/library/session_folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "library_test_support.h"

namespace tavik::library {
namespace {

using test::LibraryProfile;
using test::write_text;

// Sorted because directory iteration has no fixed order; comparing the raw listing would make a
// test depend on the file system.
std::vector<std::string> names_of(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::string> names;
  for (const auto& folder : folders) names.push_back(folder.filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SessionFoldersTest, AMissingRootIsAnEmptyLibrary) {
  LibraryProfile profile;
  const auto folders = list_session_folders(profile.path() / "no-such-root");
  // A root that does not exist counts as a library without sessions. A root that exists but is a
  // plain file is a failure instead, as AnUnreadableRootIsAnError shows.
  ASSERT_TRUE(folders.has_value());
  EXPECT_TRUE(folders->empty());
}

TEST(SessionFoldersTest, OnlyFoldersWithAManifestFileAndNoLeadingDotAreSessions) {
  LibraryProfile profile;
  const auto root = profile.sessions();
  write_text(root / "tavik-1" / "manifest.json", "{}");
  write_text(root / ".hidden" / "manifest.json", "{}");
  write_text(root / "archived" / "tavik-2" / "manifest.json", "{}");  // archived sessions sit one level deeper
  // Here manifest.json is itself a directory, so a check that the name merely exists would wrongly
  // accept dir-manifest.
  std::filesystem::create_directories(root / "dir-manifest" / "manifest.json");
  write_text(root / "plain-file", "x");
  // The link leads to a real session with a manifest; following it would list the same session
  // twice under two names.
  std::filesystem::create_directory_symlink(root / "tavik-1", root / "link-to-session");

  const auto folders = list_session_folders(root);
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(names_of(*folders), std::vector<std::string>{"tavik-1"});
}

TEST(SessionFoldersTest, AnUnreadableRootIsAnError) {
  LibraryProfile profile;
  write_text(profile.path() / "not-a-folder", "x");
  EXPECT_FALSE(list_session_folders(profile.path() / "not-a-folder").has_value());
}

TEST(SessionFoldersTest, SpeakerLabelsAreFoundInTheFullTranscriptWhenTheDedupHasNone) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-10", 10);
  session.speech = {"Hello there.", "Good morning."};
  session.speakers = 2;
  profile.write(session);
  const auto folder = profile.folder("tavik-10");
  // A de-duplicated transcript without speakers must not hide transcript.json's.
  session.speakers = 0;
  // Writing the same session under a second root, now without speakers, gives a well-formed
  // transcript that can be copied in as the de-duplicated one.
  testing::write_fixture_session(profile.path() / "other", session);
  std::filesystem::copy_file(profile.path() / "other" / "tavik-10" / "transcript.json",
                             folder / "transcript.dedup.json");
  EXPECT_TRUE(session_has_speaker_labels(folder));

  // With transcript.json gone, only the speakerless copy is left. The answer turning false shows
  // that the labels found above came from transcript.json.
  std::filesystem::remove(folder / "transcript.json");
  EXPECT_FALSE(session_has_speaker_labels(folder));
}

TEST(SessionFoldersTest, ASessionSealedToAKeyNotHeldHasNoSpeakerLabels) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-11", 11);
  session.storage = testing::Storage::Foreign;
  // A speaker contact is set, so the false answer below cannot be put down to a session that was
  // created without one.
  session.speaker_contacts = {{0, "contact-1"}};
  profile.write(session);
  EXPECT_FALSE(read_manifest_in_folder(profile.folder("tavik-11")).has_value());
  EXPECT_FALSE(session_has_speaker_labels(profile.folder("tavik-11")));
}

TEST(SessionFoldersTest, MarkdownPicksKeepTheStoredTextAndRefuseBlankOnes) {
  LibraryProfile profile;
  profile.write(test::plain_session("tavik-12", 12));
  const auto folder = profile.folder("tavik-12");

  // One blank file, three answers: as stored gives the blanks back, non-blank gives nullopt, and
  // the pick with fallback finds no notes.md yet.
  write_text(folder / "transcript.md", "  \n\n ");
  EXPECT_EQ(read_session_markdown(folder, MarkdownPick::TranscriptAsStored), "  \n\n ");
  EXPECT_EQ(read_session_markdown(folder, MarkdownPick::TranscriptNonBlank), std::nullopt);
  EXPECT_EQ(read_session_markdown(folder, MarkdownPick::TranscriptOrNotes), std::nullopt);

  // transcript.md exists but cannot be read as text: no fallback to notes.md.
  write_text(folder / "notes.md", "Notes\n");
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so this file exists but is not valid text.
  write_text(folder / "transcript.md", "\xff\xfe");
  EXPECT_EQ(read_session_markdown(folder, MarkdownPick::TranscriptOrNotes), std::nullopt);

  std::filesystem::remove(folder / "transcript.md");
  // The two leading spaces must come back too: blankness is tested without trimming what is
  // returned.
  write_text(folder / "notes.md", "  indented note\n");
  EXPECT_EQ(read_session_markdown(folder, MarkdownPick::TranscriptOrNotes), "  indented note\n");
}

TEST(SessionFoldersTest, TheDedupTranscriptIsPreferredEvenWhenEmpty) {
  LibraryProfile profile;
  profile.write(test::plain_session("tavik-13", 13));
  const auto folder = profile.folder("tavik-13");
  EXPECT_EQ(best_transcript_path(folder), std::nullopt);
  write_text(folder / "transcript.json", "{}");
  EXPECT_EQ(best_transcript_path(folder), folder / "transcript.json");
  // An empty file still wins over transcript.json, so the choice goes by which file exists and not
  // by what it holds.
  write_text(folder / "transcript.dedup.json", "");
  EXPECT_EQ(best_transcript_path(folder), folder / "transcript.dedup.json");
}

TEST(SessionFoldersTest, SealedFilesReadLikePlainOnes) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-14", 14);
  session.storage = testing::Storage::Sealed;
  session.title = "Sealed";
  session.notes_md = "sealed notes";
  profile.write(session);
  const auto folder = profile.folder("tavik-14");
  // Plain manifests start with an indented JSON object. Not finding that start shows that the file
  // really is sealed and that the reads below had to open it.
  EXPECT_NE(test::read_text(folder / "manifest.json").substr(0, 4), "{\n  ");
  const auto manifest = read_manifest_in_folder(folder);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->title, "Sealed");
  EXPECT_EQ(read_session_markdown(folder, MarkdownPick::TranscriptOrNotes), "sealed notes");
}

}  // namespace
}  // namespace tavik::library
