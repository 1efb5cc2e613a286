/*
 * Tests session search from splitting the query and cutting excerpts up to the JSON reply. A
 * search takes the readable sessions, applies the date, tag and contact filters, and looks for the
 * query's terms in titles, transcripts, summaries, action items, tags and notes, giving hits
 * newest first. Session texts are cached between searches, so many tests search once, change files
 * on disk and search again to prove that nothing stale is returned. The fixture drops that cache
 * before and after a test.
 */
#include "tavik/library/session_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "library_test_support.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/session_folders.h"

namespace tavik::library {
namespace {

namespace fs = std::filesystem;

using test::LibraryProfile;
using test::write_text;

// A query and the terms it must split into, already in lower case and in the order they were
// typed.
struct TermCase {
  std::string query;
  std::vector<std::string> terms;
};

class SearchTermsTest : public ::testing::TestWithParam<TermCase> {};

TEST_P(SearchTermsTest, SplitsWordsAndQuotedPhrases) { EXPECT_EQ(search_terms(GetParam().query), GetParam().terms); }

// A quote ends the word before it, so ab"cd ef"gh gives three terms. An unclosed quote runs to the
// end of the query and keeps its inner spaces, and an empty pair of quotes gives no term. The
// ideographic space and the no-break space separate words like a plain one. The last literal is
// split in two so that "b" is not read as another hex digit of \xA0.
INSTANTIATE_TEST_SUITE_P(Cases, SearchTermsTest,
                         ::testing::Values(TermCase{"budget \"Q3 plan\"", {"budget", "q3 plan"}},
                                           TermCase{"ab\"cd ef\"gh", {"ab", "cd ef", "gh"}},
                                           TermCase{"one \"two  three", {"one", "two  three"}}, TermCase{"\"\"", {}},
                                           TermCase{" \t\n", {}}, TermCase{"", {}},
                                           TermCase{"ÄRGER\xE3\x80\x80MÜLLER", {"ärger", "müller"}},
                                           TermCase{"ΟΔΟΣ", {"οδος"}},  // a final sigma
                                           TermCase{"a\xC2\xA0"
                                                    "b",
                                                    {"a", "b"}}));

// How many characters surround the match and whether an ellipsis is expected on either side.
struct ExcerptCase {
  std::string name;
  std::size_t before;  // characters before the match
  std::size_t after;   // characters after it
  bool leading;
  bool trailing;
};

class SearchExcerptTest : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(SearchExcerptTest, CutsSixtyCharactersEitherSide) {
  const ExcerptCase& c = GetParam();
  // "é" is two bytes: the count is in characters, not bytes.
  std::string text;
  for (std::size_t i = 0; i < c.before; ++i) text += "\xC3\xA9";
  text += "word";
  for (std::size_t i = 0; i < c.after; ++i) text += "x";
  // Offset and length are in bytes: 61 leading characters of two bytes put the match at 122.
  // Counting bytes for the window would cut after 30 of them.
  const std::string excerpt = search_excerpt(text, c.before * 2, 4);
  // The three bytes are the UTF-8 form of the ellipsis, which marks a side where text was cut off.
  EXPECT_EQ(excerpt.starts_with("\xE2\x80\xA6"), c.leading) << excerpt;
  EXPECT_EQ(excerpt.ends_with("\xE2\x80\xA6"), c.trailing) << excerpt;
  EXPECT_NE(excerpt.find("word"), std::string::npos);
}

// The limit is inclusive: 60 characters on a side stay whole, and with 61 one is cut and the
// ellipsis appears.
INSTANTIATE_TEST_SUITE_P(Cases, SearchExcerptTest,
                         ::testing::Values(ExcerptCase{"AtSixty", 60, 0, false, false},
                                           ExcerptCase{"AtSixtyOne", 61, 0, true, false},
                                           ExcerptCase{"SixtyAfter", 0, 60, false, false},
                                           ExcerptCase{"SixtyOneAfter", 0, 61, false, true}),
                         [](const auto& info) { return info.param.name; });

TEST(SearchExcerptTest, LineBreaksBecomeSpacesAndTheWindowIsTrimmed) {
  // The carriage return and the line feed each become a space, hence the two spaces in the middle.
  // The outer blanks are trimmed without an ellipsis, because no words were cut.
  EXPECT_EQ(search_excerpt("  start\r\nend word  ", 12, 4), "start  end word");
}

class SessionSearchTest : public ::testing::Test {
 protected:
  // The cache is dropped by a call that names no profile, so it is shared beyond a single test.
  // Emptying it on both sides keeps texts of one test's sessions out of the next.
  SessionSearchTest() { drop_cached_session_texts(); }
  ~SessionSearchTest() override { drop_cached_session_texts(); }

  // A failed search is reported here and then treated as no hits. A test that expects an empty
  // result still fails in that case and does not pass by accident.
  std::vector<SearchHit> search(SearchRequest request) {
    auto hits = search_sessions(profile.state(), request);
    EXPECT_TRUE(hits.has_value()) << (hits ? "" : display_app_error(hits.error()));
    return hits.value_or(std::vector<SearchHit>{});
  }
  // Keeps the order of the hits, since many tests compare order as well as membership.
  static std::vector<std::string> ids_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> ids;
    for (const auto& hit : hits) ids.push_back(hit.session_id);
    return ids;
  }
  // A session with one text of each kind, written plain.
  testing::FixtureSession session(std::string id, std::int64_t created) {
    auto s = test::plain_session(std::move(id), created);
    s.speakers = 0;
    return s;
  }

  LibraryProfile profile;
};

TEST_F(SessionSearchTest, AGeneratedLibraryIsSearchedInEveryLanguageAndLockedSessionsStayOut) {
  // Of ten sessions the seventh is sealed to a foreign key, which leaves nine that can be read.
  // Every fifth holds the non-Latin text, so sessions 5 and 10 are the ones to find.
  const auto library = testing::generate_library(
      profile.path(), {.sessions = 10, .sealed_every = 2, .foreign_every = 7, .non_latin_every = 5});
  // Every readable session, newest first, for a blank query.
  const auto all = search({});
  EXPECT_EQ(all.size(), 9u);
  EXPECT_EQ(all.front().session_id, library.sessions.back().session_id);
  // With a blank query there is no matching text to show, so the source is "metadata" and the
  // snippet is absent.
  EXPECT_EQ(all.front().match_source, "metadata");
  EXPECT_EQ(all.front().snippet, std::nullopt);

  // "müller" finds "Müller" (sessions 5 and 10: one sealed, one plain), and
  // "MÜLLER" the same; the CJK word is found inside its line.
  for (const char* query : {"müller", "MÜLLER", "会議"}) {
    // Index 9 comes before index 4 because hits are sorted from newest to oldest.
    const auto hits = search({.query = query});
    EXPECT_EQ(ids_of(hits), (std::vector<std::string>{library.sessions[9].session_id, library.sessions[4].session_id}))
        << query;
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].match_source, "transcript");
  }
  const auto muller = search({.query = "müller"});
  // Matching ignores case, but the snippet shows the line as it was written, capitals and all.
  EXPECT_NE(muller[0].snippet->find("Frau Müller übernimmt das Budget."), std::string::npos) << *muller[0].snippet;

  // Every term must be somewhere, in any source.
  EXPECT_EQ(search({.query = "müller 会議"}).size(), 2u);
  EXPECT_TRUE(search({.query = "müller nowhere-word"}).empty());
}

// Files change without a library event (a sync, another program, an edit
// that does not announce itself): every search sees them as they are.
TEST_F(SessionSearchTest, NotesAndTranscriptsChangedBehindTheLibrarysBackAreSearchedAsTheyAreNow) {
  profile.write(session("tavik-1", 1));
  profile.write(session("tavik-2", 2));
  // These two searches have to come first: they load the texts as they are without the words, so a
  // stale copy would make the later searches fail.
  EXPECT_TRUE(search({.query = "pelican"}).empty());
  EXPECT_TRUE(search({.query = "walrus"}).empty());

  write_text(profile.folder("tavik-1") / "notes.md", "remember the pelican");
  write_text(profile.folder("tavik-2") / "transcript.md", "**Me** [0:01]: the walrus budget");
  const auto notes = search({.query = "pelican"});
  EXPECT_EQ(ids_of(notes), std::vector<std::string>{"tavik-1"});
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].match_source, "notes");
  EXPECT_EQ(ids_of(search({.query = "walrus"})), std::vector<std::string>{"tavik-2"});

  // Removing a file must be noticed just like adding one, or the old notes would still match.
  std::filesystem::remove(profile.folder("tavik-1") / "notes.md");
  EXPECT_TRUE(search({.query = "pelican"}).empty());
}

TEST_F(SessionSearchTest, TheVaultMustBeOpen) {
  profile.write(session("tavik-1", 1));
  // The session itself is plain, yet the search is refused: the vault must be open whatever the
  // sessions are. The result is kept and the vault unlocked before anything is checked.
  profile.lock();
  const auto hits = search_sessions(profile.state(), {});
  profile.unlock();
  EXPECT_EQ(hits.error(), foundation::AppError::vault_locked());
}

TEST_F(SessionSearchTest, FiltersByDateTagsAndContacts) {
  auto a = session("tavik-a", 100);
  a.tag_ids = {"t1", "t2"};
  a.attendees = {{"Ana", recording::AttendeeRole::Other}};
  auto b = session("tavik-b", 200);
  b.tag_ids = {"t1"};
  auto c = session("tavik-c", 300);
  for (const auto& s : {a, b, c}) profile.write(s);

  // Both date limits are inclusive: the session at 200 is found from 200 on and also up to 200. A
  // range that is upside down gives no hits and no error.
  EXPECT_EQ(ids_of(search({.date_from = 200})), (std::vector<std::string>{"tavik-c", "tavik-b"}));
  EXPECT_EQ(ids_of(search({.date_to = 200})), (std::vector<std::string>{"tavik-b", "tavik-a"}));
  EXPECT_TRUE(search({.date_from = 201, .date_to = 200}).empty());
  // An empty tag list means no filter, so all three sessions come back. With several tags a
  // session must carry all of them, which leaves tavik-a for t1 and t2.
  EXPECT_EQ(search({.tag_ids = std::vector<std::string>{}}).size(), 3u);
  EXPECT_EQ(ids_of(search({.tag_ids = std::vector<std::string>{"t1"}})),
            (std::vector<std::string>{"tavik-b", "tavik-a"}));
  EXPECT_EQ(ids_of(search({.tag_ids = std::vector<std::string>{"t1", "t2"}})), (std::vector<std::string>{"tavik-a"}));

  // The contact is asked for as "ana" while the attendee is "Ana", so the filter has to link them
  // regardless of case.
  const std::string ana = *ensure_contact(profile.path(), "ana", std::nullopt);
  EXPECT_EQ(ids_of(search({.contact_ids = std::vector<std::string>{ana}})), (std::vector<std::string>{"tavik-a"}));
  EXPECT_EQ(search({.contact_ids = std::vector<std::string>{}}).size(), 3u);
  // An empty contact filter still needs a readable contact store.
  write_text(contacts_file_path(profile.path()), "{broken");
  EXPECT_EQ(search_sessions(profile.state(), {.contact_ids = std::vector<std::string>{}}).error().kind(),
            foundation::AppErrorKind::Config);
}

TEST_F(SessionSearchTest, MatchesComeOnePerSourceInOrderAndAtMostFour) {
  auto s = session("tavik-1", 1);
  s.title = "Alpha title";
  s.speech = {"Alpha in the transcript."};
  s.summary_json = R"({"tldr":"Alpha summary","action_items":[{"task":"alpha task"}]})";
  s.notes_md = "alpha notes";
  profile.write(s);
  const auto hits = search({.query = "alpha"});
  ASSERT_EQ(hits.size(), 1u);
  std::vector<std::string> sources;
  for (const auto& match : hits[0].matches) sources.push_back(match.source);
  // Five texts hold the word: title, transcript, summary, action item and notes. Four matches are
  // listed and the action item is the one left out.
  EXPECT_EQ(sources, (std::vector<std::string>{"title", "transcript", "summary", "notes"}));
  // The hit's own source and snippet repeat its first match.
  EXPECT_EQ(hits[0].match_source, "title");
  EXPECT_EQ(hits[0].snippet, "Alpha title");
}

TEST_F(SessionSearchTest, ActionItemsTagNamesAndNoteLinesAreSources) {
  write_text(
      profile.path() / "tags.json",
      R"({"tags":[{"id":"t1","name":"Zebra crossing","color_hex":"#000","created_at_unix_seconds":1,"use_count":0},
                         {"id":"t2","name":"Other","color_hex":"#000","created_at_unix_seconds":1,"use_count":0}]})");
  auto s = session("tavik-1", 1);
  // The snippet below follows this order and not that of the tags file: t2 first, then t1. "gone"
  // has no entry in the file and adds nothing to the text.
  s.tag_ids = {"t2", "gone", "t1"};
  // The first item has a task that is not a string, and its text is not used in its place, so
  // "ignored" is not found. The second has no task and its text counts. The third is no object and
  // must not spoil the rest.
  s.summary_json = R"({"action_items":[{"task":5,"text":"ignored"},{"text":"Call the plumber"},"x"]})";
  profile.write(s);
  // Line breaks, not runs, decide the note lines. "first  " and "line" join into one line stamped
  // by the first run, 65000 ms or 1:05. The blank line is dropped, and "second" takes 3600000 ms,
  // shown as 1:00:00.
  write_text(profile.folder("tavik-1") / "notes.json",
             R"({"runs":[{"text":"first  ","stamp_ms":65000},{"text":"line\n\n second","stamp_ms":3600000}],
                 "annotations":[{"at_ms":1000,"text":"good point"}]})");

  const auto tag = search({.query = "zebra"});
  ASSERT_EQ(tag.size(), 1u);
  EXPECT_EQ(tag[0].match_source, "tag");
  EXPECT_EQ(tag[0].snippet, "Other, Zebra crossing");

  const auto action = search({.query = "plumber"});
  ASSERT_EQ(action.size(), 1u);
  EXPECT_EQ(action[0].match_source, "action");
  EXPECT_TRUE(search({.query = "ignored"}).empty());

  const auto notes = search({.query = "note"});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].match_source, "notes");
  // The first match is "Note" after [1:05]. Exactly 60 characters follow it before the cut, which
  // falls inside "transcript" and so ends in an ellipsis.
  EXPECT_EQ(notes[0].snippet, "[1:05] Note: first  line [1:00:00] Note: second [0:01] Note on the tran\xE2\x80\xA6");
}

TEST_F(SessionSearchTest, ASummaryJsonThatIsNoObjectGivesEmptyPartsAndNoFallback) {
  auto s = session("tavik-1", 1);
  // A valid array is accepted as a summary with nothing in it, so summary.md is not consulted. In
  // the second session the JSON does not parse, and there the Markdown is used instead.
  s.summary_json = "[1,2]";
  s.summary_md = "fallback words";
  profile.write(s);
  auto t = session("tavik-2", 2);
  t.summary_json = "{broken";
  t.summary_md = "fallback words";
  profile.write(t);
  EXPECT_EQ(ids_of(search({.query = "fallback"})), (std::vector<std::string>{"tavik-2"}));
}

// Every way a file or folder changes behind the library's back, each seen
// by the very next search: written in place, replaced by a rename, a
// linked file's target rewritten, a folder removed and made again, a
// folder renamed in.
TEST_F(SessionSearchTest, EveryKindOfChangeBehindTheLibrarysBackIsSeenByTheNextSearch) {
  profile.write(session("tavik-1", 1));
  profile.write(session("tavik-2", 2));
  // A link to a file in a folder below: the watch on the session folder is
  // not told when that file changes.
  const fs::path outside = profile.folder("tavik-2") / "kept" / "notes.md";
  fs::create_directories(outside.parent_path());
  write_text(outside, "nothing yet");
  fs::create_symlink(outside, profile.folder("tavik-2") / "notes.md");
  // One change with the word to look for and the sessions expected once it has been made.
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* query;
    std::vector<std::string> ids;
  };
  // The order matters, since a step starts from what the earlier ones left: the removal looks for
  // the egret that the rename brought in, and the folder made again needs the removal before it.
  const std::vector<Step> steps = {
      {"written in place", [&] { write_text(profile.folder("tavik-1") / "notes.md", "a heron"); }, "heron",
       {"tavik-1"}},
      {"replaced by a rename",
       [&] {
         write_text(profile.folder("tavik-1") / "notes.md.tmp", "an egret");
         fs::rename(profile.folder("tavik-1") / "notes.md.tmp", profile.folder("tavik-1") / "notes.md");
       },
       "egret", {"tavik-1"}},
      {"a linked file's target", [&] { write_text(outside, "a stork"); }, "stork", {"tavik-2"}},
      {"a folder removed", [&] { fs::remove_all(profile.folder("tavik-1")); }, "egret", {}},
      {"a folder made again",
       [&] {
         auto again = session("tavik-1", 1);
         again.notes_md = "a crane";
         profile.write(again);
       },
       "crane", {"tavik-1"}},
      {"a folder renamed in",
       [&] {
         auto elsewhere = session("tavik-3", 3);
         elsewhere.notes_md = "an ibis";
         profile.write(elsewhere);
         // The parking place lies outside the sessions folder. Searching while the session is
         // parked makes sure that its later arrival is a change of its own, made by a single
         // rename of a complete folder.
         fs::rename(profile.folder("tavik-3"), profile.path() / "parked");
         EXPECT_TRUE(search({.query = "ibis"}).empty());
         fs::rename(profile.path() / "parked", profile.folder("tavik-3"));
       },
       "ibis", {"tavik-3"}},
  };
  for (const Step& step : steps) {
    // The word must be unknown before the change, except for the removal, where it is still there
    // and has to vanish. This search also runs for its effect: it brings the cache up to date, so
    // the next one could return something stale.
    ASSERT_TRUE(search({.query = step.query}).empty() || step.ids.empty()) << step.what;
    step.change();
    EXPECT_EQ(ids_of(search({.query = step.query})), step.ids) << step.what;
  }
}

TEST_F(SessionSearchTest, EqualTimesKeepTheFolderOrderAndSealedSessionsOfOtherKeysStayOut) {
  for (const char* id : {"tavik-x", "tavik-y", "tavik-z"}) profile.write(session(id, 5));
  // Time 9 would put this session first if it were listed, so leaving it out cannot go unnoticed.
  auto foreign = session("tavik-f", 9);
  foreign.storage = testing::Storage::Foreign;
  profile.write(foreign);
  const auto hits = search({});
  std::vector<std::string> listed;
  // The expected order is read from the listing itself because the file system decides it; with
  // equal times the search has to keep it.
  const auto folders = list_session_folders(profile.sessions());
  for (const auto& folder : *folders) {
    if (folder.filename() != "tavik-f") listed.push_back(folder.filename().string());
  }
  EXPECT_EQ(ids_of(hits), listed);
}

// A library large enough to be read and matched on several threads keeps
// the order of a one-thread walk, and still sees a file changed behind its
// back.
TEST_F(SessionSearchTest, ALibrarySpreadOverThreadsKeepsFolderOrderAndSeesEveryChange) {
  constexpr int SESSIONS = 150;
  for (int i = 0; i < SESSIONS; ++i) {
    // Just two different times for 150 sessions, so nearly all comparisons are ties and a result
    // merged in the wrong order would show.
    auto s = session("tavik-" + std::to_string(i), i % 2 == 0 ? 5 : 7);
    // Numbers ending in 3 give 15 titles with the word, all odd and therefore in the newer half.
    if (i % 10 == 3) s.title = "Pelican review " + std::to_string(i);
    profile.write(s);
  }
  std::vector<std::string> newer;
  std::vector<std::string> older;
  const auto folders = list_session_folders(profile.sessions());
  ASSERT_TRUE(folders.has_value());
  for (const auto& folder : *folders) {
    // Skips the six characters of "tavik-" to get the number back, whose parity tells the time the
    // session was given.
    const int i = std::stoi(folder.filename().string().substr(6));
    (i % 2 == 0 ? older : newer).push_back(folder.filename().string());
  }
  // Time 7 comes before time 5, and within both halves the folder order stands.
  std::vector<std::string> expected = newer;
  expected.insert(expected.end(), older.begin(), older.end());
  EXPECT_EQ(ids_of(search({})), expected);
  std::vector<std::string> pelicans;
  for (const std::string& id : expected) {
    if (std::stoi(id.substr(6)) % 10 == 3) pelicans.push_back(id);
  }
  const auto hits = search({.query = "PELICAN"});
  EXPECT_EQ(ids_of(hits), pelicans);
  for (const auto& hit : hits) EXPECT_EQ(hit.match_source, "title");

  // 148 does not end in 3, so it was no hit before and the count has to rise by exactly one, from
  // 15 to 16.
  write_text(profile.folder("tavik-148") / "notes.md", "a pelican in the notes");
  const auto after = ids_of(search({.query = "pelican"}));
  EXPECT_EQ(after.size(), pelicans.size() + 1);
  EXPECT_NE(std::find(after.begin(), after.end(), "tavik-148"), after.end());
}

TEST_F(SessionSearchTest, AChangedSessionIsSearchedAfreshAfterTheLibraryChanged) {
  auto s = session("tavik-1", 1);
  s.speech = {"Original words."};
  profile.write(s);
  // Besides checking the hit, this search loads the original words, which the next ones must no
  // longer find.
  ASSERT_EQ(search({.query = "original"}).size(), 1u);
  s.speech = {"Replacement words."};
  profile.write(s);
  notify_library_changed();
  EXPECT_TRUE(search({.query = "original"}).empty());
  EXPECT_EQ(search({.query = "replacement"}).size(), 1u);
  // A session added to the sessions folder is found without a notice.
  auto added = session("tavik-2", 2);
  added.title = "Replacement plan";
  profile.write(added);
  notify_library_changed();
  EXPECT_EQ(search({.query = "replacement"}).size(), 2u);
}

TEST_F(SessionSearchTest, TheReplyKeepsTheHitKeysInOrder) {
  auto s = session("tavik-1", 7);
  s.title = "Budget review";
  s.tag_ids = {"t1"};
  profile.write(s);
  // The whole reply is compared as text, which pins the order of the keys as well as the values.
  const auto reply = search_sessions_command(profile.state(), {.query = "budget"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(
      *reply,
      R"([{"session_id":"tavik-1","title":"Budget review","created_at_unix_seconds":7,"tag_ids":["t1"],)"
      R"("snippet":"Budget review","match_source":"title","matches":[{"source":"title","snippet":"Budget review"}]}])");
  // No hits give an empty array and not null or an error.
  EXPECT_EQ(*search_sessions_command(profile.state(), {.query = "nothing-like-it"}), "[]");
}

}  // namespace
}  // namespace tavik::library
