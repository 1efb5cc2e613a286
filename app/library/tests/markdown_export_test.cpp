/*
 * Exports sessions as Markdown and compares the text, mostly as whole documents, so that section
 * order, blank lines and the final newline are fixed too. The fixture pins the time zone and owns
 * the profile; its tests write a session folder, add text files through write and call
 * export_session_markdown. The plain tests at the end cover the heading helpers and
 * save_text_file, which puts a text at a path of the caller's choice.
 */
#include "tavik/library/markdown_export.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "library_test_support.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/summarize/chapters.h"
#include "tavik/testing/scoped_env.h"

namespace tavik::library {
namespace {

namespace fs = std::filesystem;
using test::LibraryProfile;

// Reads the time zone again once the environment is restored (members go
// in reverse order: the environment first, then this).
struct TimeZoneReload {
  ~TimeZoneReload() { ::tzset(); }
};

class MarkdownExportTest : public ::testing::Test {
 protected:
  // Exported dates are in local time, so the zone is pinned to make the expected texts hold on any
  // machine. tzset has to follow the change of TZ, as the C library keeps the zone it read before.
  MarkdownExportTest() {
    m_env.set("TZ", "UTC");
    ::tzset();
  }
  // Goes through sealfile and not a plain stream, so that a file added to a sealed session is
  // stored the way the session's other files are. The ASSERT ends only this helper, not the test
  // that calls it.
  void write(std::string_view id, std::string_view name, std::string_view text) const {
    ASSERT_TRUE(sealfile::write_session_file(profile.folder(id) / name, text).has_value()) << name;
  }

  // Must stay declared before m_env: its destructor then runs after the old TZ is back.
  TimeZoneReload m_reload;
  tavik::testing::ScopedEnv m_env;
  LibraryProfile profile;
};

// The chunk of 3660 seconds is 61 minutes, shown as 1 h 1 min. The summary and the transcript lose
// their own first title line because the section heading replaces it, and "# Points" moves down to
// level two. The chapter without a summary ends after its title, with no colon.
TEST_F(MarkdownExportTest, ASealedSessionBecomesOneDocumentInTheFixedOrder) {
  auto session = test::plain_session("tavik-1700000000", 1'700'000'000);
  session.storage = testing::Storage::Sealed;
  session.title = "  Budget  ";
  session.chunk_seconds = {3660};
  session.summary_md = "\n# Summary\n# Points\r\nText\n";
  session.notes_md = "  ###### deep\n#nospace\n##\n";
  profile.write(session);
  summarize::SessionChapters chapters;
  chapters.chapters = {{"Intro", "0:00", " short "}, {" End ", "1:00:00", std::nullopt}};
  write("tavik-1700000000", "chapters.json", *summarize::serialize_session_chapters(chapters));
  write("tavik-1700000000", "transcript.md", "# Transcript\n**Ana** [0:01]: hello \xC3\xA9t\xC3\xA9\n\n");

  const auto doc = export_session_markdown(profile.state(), "tavik-1700000000");
  ASSERT_TRUE(doc.has_value()) << display_app_error(doc.error());
  EXPECT_EQ(*doc,
            "# Budget\n\n"
            "2023-11-14 22:13 \xC2\xB7 1 h 1 min\n\n"
            "## Summary\n\n## Points\nText\n\n"
            "## Chapters\n\n- [0:00] **Intro**: short\n- [1:00:00] **End**\n\n"
            "## Notes\n\n###### deep\n#nospace\n##\n\n"
            "## Transcript\n\n**Ana** [0:01]: hello \xC3\xA9t\xC3\xA9\n");
}

// Without a manifest the title falls back to "Recording" and there is no date line, and a summary
// of nothing but white space gets no section. With a manifest but no title, the date becomes the
// heading. Here 59.9 seconds show as 59, cut off and not rounded up as in the library rows.
TEST_F(MarkdownExportTest, WithoutAManifestOnlyTheTextsThereAreWritten) {
  fs::create_directories(profile.folder("tavik-5"));
  write("tavik-5", "notes.md", " n ");
  write("tavik-5", "summary.md", "   \n");
  EXPECT_EQ(*export_session_markdown(profile.state(), "tavik-5"), "# Recording\n\n## Notes\n\nn\n");
  auto untitled = test::plain_session("tavik-6", 0);
  untitled.chunk_seconds = {59.9};
  profile.write(untitled);
  EXPECT_EQ(*export_session_markdown(profile.state(), "tavik-6"),
            "# 1970-01-01 00:00\n\n1970-01-01 00:00 \xC2\xB7 59 s\n");
}

// A title or a chapter from anywhere (a rename, a phone, an assistant's
// import, a model's chapters) keeps its line: the heading and the bullet
// hold it whole, each run of line breaks and control characters one space.
TEST_F(MarkdownExportTest, TitlesAndChaptersStayOnTheirLine) {
  struct Case {
    std::string title;
    std::string heading;
  };
  int n = 0;
  // A run of breaks gives one space, so "Q3\r\n\r\n# Budget" becomes "Q3 # Budget". The Unicode
  // line and paragraph separators count as breaks, and a title with nothing visible left falls
  // back to the date. The literal before "call" is split because c and a are hex digits and would
  // join the \x85 escape.
  for (const Case& c : std::vector<Case>{
           {"Stand-up\nnotes", "# Stand-up notes\n"},
           {"Q3\r\n\r\n# Budget", "# Q3 # Budget\n"},
           {"Roadmap\xE2\x80\xA8review\xE2\x80\xA9", "# Roadmap review\n"},
           {"\x1b[31mRed\x7f\xC2\x85" "call", "# [31mRed call\n"},
           {"\n\x01\t", "# 1970-01-01 00:00\n"},
       }) {
    const std::string id = "tavik-" + std::to_string(++n);
    auto session = test::plain_session(id, 0);
    session.title = c.title;
    profile.write(session);
    summarize::SessionChapters chapters;
    chapters.chapters = {{"Intro\n## Hijack", "0:00", "first\nsecond"}};
    write(id, "chapters.json", *summarize::serialize_session_chapters(chapters));
    const auto doc = export_session_markdown(profile.state(), id);
    ASSERT_TRUE(doc.has_value()) << display_app_error(doc.error());
    // The expected heading includes its newline, so the check also proves that the line ends
    // there.
    EXPECT_TRUE(doc->starts_with(c.heading)) << *doc;
    EXPECT_NE(doc->find("- [0:00] **Intro ## Hijack**: first second\n"), std::string::npos) << *doc;
  }
}

// The phone's notes.json is read as the live pipeline reads it: a stamp
// counts from the first character a run gives the line, spaces included,
// and an annotation without a speaker is about the transcript.
TEST_F(MarkdownExportTest, PhoneNotesBecomeTimedLinesAfterTheTypedNotes) {
  fs::create_directories(profile.folder("tavik-7"));
  write("tavik-7", "notes.md", "typed");
  // The first line is "  budget": its first characters come from the run at 1000 ms, hence 0:01
  // and not 1:05. "risks" starts in the second run, 65000 ms or 1:05, and 3723000 ms is 1:02:03.
  write("tavik-7", "notes.json",
        R"({"runs":[{"text":"  ","stamp_ms":1000},{"text":"budget\nrisks","stamp_ms":65000}],)"
        R"("annotations":[{"at_ms":3723000,"speaker":null,"text":"follow up"}]})");
  EXPECT_EQ(*export_session_markdown(profile.state(), "tavik-7"),
            "# Recording\n\n## Notes\n\ntyped\n\n[0:01] Note: budget\n\n[1:05] Note: risks\n\n"
            "[1:02:03] Note on the transcript: follow up\n");
}

TEST_F(MarkdownExportTest, LockedVaultsBadIdsAndMissingFoldersAreRefused) {
  EXPECT_EQ(export_session_markdown(profile.state(), "../x").error(),
            foundation::AppError::config("invalid session id: ../x"));
  EXPECT_EQ(export_session_markdown(profile.state(), ".hidden").error(),
            foundation::AppError::config("invalid session id: .hidden"));
  EXPECT_EQ(export_session_markdown(profile.state(), "tavik-none").error(),
            foundation::AppError::session_not_found("tavik-none"));
  profile.write(test::plain_session("tavik-1", 1));
  // Locked only after the session is written, so the lock is the one reason left to refuse an id
  // that exists.
  profile.lock();
  EXPECT_EQ(export_session_markdown(profile.state(), "tavik-1").error(), foundation::AppError::vault_locked());
  profile.unlock();
}

// Level six has nowhere to go and stays. "#D" and a bare "###" are not treated as headings. Line
// ends become a single newline and the last one is dropped.
TEST(MarkdownTextTest, HeadingsOfLevelsOneToFiveAreDemoted) {
  EXPECT_EQ(demote_markdown_headings("# A\r\n##### B\n###### C\n#D\n###\n text\n"),
            "## A\n###### B\n###### C\n#D\n###\n text");
  EXPECT_EQ(strip_leading_title_line(" \n# Title\nrest"), "rest");
  EXPECT_EQ(strip_leading_title_line("# Only"), "");
  EXPECT_EQ(strip_leading_title_line("## Two\nrest"), "## Two\nrest");
}

TEST(SaveTextFileTest, WritesWholeFilesAndLeavesTheOldOneWhenAWriteFails) {
  LibraryProfile profile;
  const fs::path target = profile.path() / "out" / "deep" / "Meeting.md";
  ASSERT_TRUE(save_text_file(target, "first").has_value());
  ASSERT_TRUE(save_text_file(target, "second").has_value());
  EXPECT_EQ(test::read_text(target), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);  // no temporary file left

  const auto refused = save_text_file(target.parent_path(), "x");  // a folder is no file to replace
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), foundation::AppErrorKind::Config);
  EXPECT_TRUE(refused.error().text().starts_with("write: ")) << refused.error().text();
  EXPECT_EQ(test::read_text(target), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);

  // A file stands where the parent folder would have to be, so the save fails one step earlier and
  // with the other prefix.
  test::write_text(profile.path() / "file", "");
  EXPECT_TRUE(save_text_file(profile.path() / "file" / "x.md", "x").error().text().starts_with("create parent dir: "));
}

}  // namespace
}  // namespace tavik::library
