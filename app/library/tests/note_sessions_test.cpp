/*
 * Runs folder naming, note creation, request decoding and import against the sessions folder of a
 * test profile, then reads the results back from disk. The fixture's helpers find a session by the
 * id a call returned, so a test checks the id first and the folder's files after it. Notes are
 * expected to be stored exactly as given, while imported texts are expected to be trimmed.
 * Refusals are compared by error kind and message, and the refused imports must also leave the
 * sessions folder without entries.
 */
#include "tavik/library/note_sessions.h"

#include <gtest/gtest.h>

#include "library_test_support.h"
#include "tavik/json/json.h"
#include "tavik/library/session_folders.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::library {
namespace {

namespace fs = std::filesystem;
using test::LibraryProfile;

class NoteSessionsTest : public ::testing::Test {
 protected:
  // An unreadable manifest marks the test as failed but does not stop it: the caller gets a
  // default manifest and its other checks still run.
  recording::SessionManifest manifest(std::string_view id) const {
    auto read = read_manifest_in_folder(profile.folder(id));
    EXPECT_TRUE(read.has_value()) << id;
    return read.value_or(recording::SessionManifest{});
  }
  // Reads through sealfile because the files on disk may be sealed. The marker text keeps a failed
  // read apart from a file that is really empty, which the check of an empty notes.md depends on.
  std::string plain(std::string_view id, std::string_view file) const {
    auto text = sealfile::read_session_file_text(profile.folder(id) / file);
    return text ? *text : "<unreadable>";
  }
  // Counts direct entries of whatever sort, not just valid sessions, so a half-made folder would
  // show up too. A sessions folder that does not exist counts as 0 instead of making the iterator
  // throw.
  std::size_t folder_count() const {
    if (!fs::exists(profile.sessions())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(profile.sessions()), {}));
  }
  LibraryProfile profile;
};

TEST_F(NoteSessionsTest, TakenNamesGetNumberedAndAThousandTakenNamesFail) {
  EXPECT_EQ(*create_unique_session_folder(profile.state(), "tavik-note-", 5), "tavik-note-5");
  EXPECT_EQ(*create_unique_session_folder(profile.state(), "tavik-note-", 5), "tavik-note-5-2");
  // Names are taken per prefix: tavik-note-5 exists, yet tavik-import-5 is still free and gets no
  // number.
  EXPECT_EQ(*create_unique_session_folder(profile.state(), "tavik-import-", 5), "tavik-import-5");
  // The calls above made tavik-note-5 and tavik-note-5-2. Adding -3 to -1000 takes the plain name
  // and 999 numbered ones, 1000 in all, so the next call has nothing left to try.
  for (int n = 3; n <= 1000; ++n) fs::create_directory(profile.folder("tavik-note-5-" + std::to_string(n)));
  const auto refused = create_unique_session_folder(profile.state(), "tavik-note-", 5);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), foundation::AppErrorKind::Io);
  EXPECT_EQ(refused.error().text(), "mkdir session: tavik-note-5 and 999 names after it are taken");
}

TEST_F(NoteSessionsTest, ASessionsFolderThatCannotBeMadeIsAnIoError) {
  fs::remove_all(profile.sessions());
  // A regular file at this path makes creating the directory fail. Only the start of the message
  // is compared, so the reason after it may vary.
  test::write_text(profile.sessions(), "a file where the folder belongs");
  const auto refused = create_unique_session_folder(profile.state(), "tavik-note-", 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("mkdir sessions: ")) << refused.error().text();
}

TEST_F(NoteSessionsTest, ANoteSessionHoldsItsNotesAsGivenAndIsListed) {
  // Empty notes are accepted here, and the padded title and the repeated tag must come back
  // unchanged.
  const auto id = create_note_session(profile.state(), {.title = "  Call  ", .notes_md = "", .tag_ids = {"b", "b"}});
  ASSERT_TRUE(id.has_value()) << id.error().text();
  EXPECT_TRUE(id->starts_with("tavik-note-"));
  const auto m = manifest(*id);
  EXPECT_EQ(m.session_id, *id);
  EXPECT_EQ(m.title, "  Call  ");
  EXPECT_EQ(m.tag_ids, (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(m.notes_md_relative, fs::path("notes.md"));
  // A note has nothing to record, so it counts as finalized from the second it was created and has
  // no chunks.
  EXPECT_EQ(m.finalized_at_unix_seconds, m.created_at_unix_seconds);
  EXPECT_EQ(m.sample_rate, 16000u);
  EXPECT_TRUE(m.chunks.empty());
  EXPECT_EQ(m.meeting_id.size(), 36u);
  // This makes a second session inside the check; the row count at the end of the test includes
  // it.
  EXPECT_NE(m.meeting_id, manifest(*create_note_session(profile.state(), {.notes_md = "x"})).meeting_id);
  EXPECT_EQ(plain(*id, "notes.md"), "");
  // Session files of this profile are sealed.
  EXPECT_EQ(test::read_text(profile.folder(*id) / "manifest.json").substr(0, 4), "TSS1");

  // A title of nothing but spaces is stored as no title, although the spaces around "Call" were
  // kept above. Blankness is tested without trimming what is stored.
  const auto blank = create_note_session(profile.state(), {.title = "   ", .notes_md = "  # N\n"});
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(manifest(*blank).title.has_value());
  EXPECT_EQ(plain(*blank, "notes.md"), "  # N\n");
  auto rows = list_session_rows(profile.state());
  ASSERT_TRUE(rows.has_value());
  // Three rows: the "Call" note, the one made for the meeting_id comparison and the blank-titled
  // one.
  EXPECT_EQ(rows->size(), 3u);
}

// The parse result is dereferenced unchecked, so callers must pass valid JSON. Only errors from
// turning the value into a request are returned.
json::Result<CreateNoteRequest> decode(std::string_view text) {
  return json::from_value<CreateNoteRequest>(*json::parse(text));
}

TEST_F(NoteSessionsTest, TheNoteRequestReadsObjectAndArrayForms) {
  const auto object = decode(R"({"notes_md":"n"})");
  ASSERT_TRUE(object.has_value());
  EXPECT_FALSE(object->title.has_value());
  EXPECT_TRUE(object->tag_ids.empty());
  // In the array form position decides the field: title, notes_md, then tag_ids.
  const auto array = decode(R"([null,"n",["t"]])");
  ASSERT_TRUE(array.has_value()) << array.error().to_string();
  EXPECT_EQ(array->tag_ids, std::vector<std::string>{"t"});
  EXPECT_EQ(decode(R"({"title":"x"})").error().to_string(), "missing field `notes_md`");
  // Leaving tag_ids out gives an empty list, but an explicit null is refused, unlike the null
  // title in the array above.
  EXPECT_FALSE(decode(R"({"notes_md":"n","tag_ids":null})").has_value());
}

TEST_F(NoteSessionsTest, AnImportWritesTheTrimmedTextsItWasGiven) {
  const auto id = import_session(profile.state(), {.title = "Imported",
                                                   .occurred_at = 1'700'000'000,
                                                   .transcript_md = "\n**Ana**: hello\n",
                                                   .summary_md = "  # Summary\n",
                                                   .tag_ids = {"t1"}});
  ASSERT_TRUE(id.has_value()) << id.error().text();
  EXPECT_TRUE(id->starts_with("tavik-import-"));
  EXPECT_NE(*id, "tavik-import-1700000000");  // the name carries the time of the import
  const auto m = manifest(*id);
  EXPECT_EQ(m.created_at_unix_seconds, 1'700'000'000);
  EXPECT_FALSE(m.notes_md_relative.has_value());
  EXPECT_EQ(plain(*id, "transcript.md"), "**Ana**: hello");
  EXPECT_EQ(plain(*id, "summary.md"), "# Summary");
  EXPECT_FALSE(fs::exists(profile.folder(*id) / "notes.md"));
  // The summary is stored twice, as summary.md and inside summary.json, and both must hold the
  // same trimmed text. The JSON also marks it as coming from an import and as edited by the user.
  const auto summary = json::parse(plain(*id, "summary.json"));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->find("markdown")->as_string(), "# Summary");
  EXPECT_EQ(summary->find("produced_by")->find("provider")->as_string(), "import");
  EXPECT_TRUE(summary->find("user_edited")->as_bool());

  // One text is enough for an import. Its " n " is stored as "n", where create_note_session would
  // keep the spaces.
  const auto notes_only = import_session(profile.state(), {.notes_md = " n "});
  ASSERT_TRUE(notes_only.has_value());
  EXPECT_EQ(manifest(*notes_only).notes_md_relative, fs::path("notes.md"));
  EXPECT_EQ(plain(*notes_only, "notes.md"), "n");
}

// Each case makes its request when it runs: two of them carry 16 MiB texts,
// which as ready-made parameters were built (and copied) at start-up by every
// process of this test binary.
struct RefusedImport {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits
  // only.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  ImportSessionRequest (*request)();
  const char* message;
};

// Any occurred_at is taken as given, 0 and far-off times included.
TEST_F(NoteSessionsTest, AnImportTakesAnyOccurredAtAsGiven) {
  // The last value does not fit in a signed 32-bit integer, so a narrowed timestamp would fail the
  // comparison.
  for (const std::int64_t at : {std::int64_t{0}, std::int64_t{946684799}, std::int64_t{4'000'000'000}}) {
    const auto imported = import_session(profile.state(), ImportSessionRequest{.occurred_at = at, .notes_md = "n"});
    ASSERT_TRUE(imported.has_value()) << at;
    EXPECT_EQ(read_manifest_in_folder(profile.folder(*imported))->created_at_unix_seconds, at);
  }
}

// The texts come from outside the application (an assistant through MCP):
// one too large to be a meeting's text is refused before anything is made
// of it, where taking it would hold gigabytes in memory and on disk.
class RefusedImportTest : public NoteSessionsTest, public ::testing::WithParamInterface<RefusedImport> {};

TEST_P(RefusedImportTest, CreatesNothing) {
  const auto refused = import_session(profile.state(), GetParam().request());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), foundation::AppErrorKind::Config);
  EXPECT_EQ(refused.error().text(), GetParam().message);
  // A refusal has to come before the session folder is made; otherwise an empty session would be
  // left behind.
  EXPECT_EQ(folder_count(), 0u);
}

// The oversized texts are one byte over the limit, the smallest size that must be refused.
// HugeTitle also carries valid notes, so only its title can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedImportTest,
    ::testing::Values(
        RefusedImport{"AllBlank",
                      [] {
                        // The title does not count as content. The bytes in notes_md must count as
                        // blank though none of them is an ASCII space, so a check for ASCII
                        // whitespace alone would let this import through.
                        return ImportSessionRequest{
                            .title = "t", .transcript_md = " \n", .summary_md = "", .notes_md = "\xE3\x80\x80"};
                      },
                      "import_session: need at least one of transcript_md / summary_md / notes_md"},
        RefusedImport{"HugeTranscript",
                      [] { return ImportSessionRequest{.transcript_md = std::string(MAX_IMPORT_TEXT_BYTES + 1, 'a')}; },
                      "import_session: transcript_md is larger than 16777216 bytes"},
        RefusedImport{
            "HugeTitle",
            [] { return ImportSessionRequest{.title = std::string(MAX_IMPORT_TEXT_BYTES + 1, 'a'), .notes_md = "n"}; },
            "import_session: title is larger than 16777216 bytes"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::library
