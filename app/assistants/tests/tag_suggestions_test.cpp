/*
 * Pins down how tags are proposed for a session, from word counting up to the stored session
 * record. The first three tests call pure functions on in-memory values: term counting, the
 * vocabulary rule built on it, and the search for an earlier session of the same meeting. The
 * fixture tests run the same ideas through a sealed profile on disk, where applying, dismissing
 * and undismissing change the session's meta file and later suggestions are filtered by it. Their
 * steps build on one another, so the order of calls within a test matters.
 */
#include "tavik/assistants/tag_suggestions.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tavik/library/session_meta_commands.h"
#include "tavik/library/tag_store.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::assistants {
namespace {

namespace lt = library::testing;

commands::Tag tag(std::string id, std::string name, std::optional<std::string> vocab = std::nullopt) {
  commands::Tag t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.vocab_md = std::move(vocab);
  return t;
}

TEST(TermHits, CountWholeWordsWithoutOverlap) {
  struct Case {
    std::u32string text, term;
    std::uint32_t hits;
  };
  // A word character at a term's edge needs a non-word neighbour: "aa" is not found in "aaaa", nor
  // "müller" in "müllers". An edge that is punctuation has no such demand, so "#ops" counts inside
  // "dev#ops" and ".." fits twice into "....", without overlap. A space in the term matches a run
  // of whitespace, but not its absence.
  const std::vector<Case> cases = {
      {U"api rapid apis api", U"api", 2},
      {U"dev#ops and #ops", U"#ops", 2},
      {U"road\n\tmap, road   map", U"road map", 2},
      {U"roadmap", U"road map", 0},
      {U"aaaa", U"aa", 0},
      {U"....", U"..", 2},
      {U"", U"x", 0},
      {U"x", U"", 0},
      {U"müller-straße müllers", U"müller", 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(count_term_hits(cases[i].text, cases[i].term), cases[i].hits) << i;
}

TEST(VocabSuggestions, QualifyByDistinctTermsRepeatsOrAFrequentName) {
  struct Case {
    std::string name;
    commands::Tag tag;
    std::string text;
    std::vector<TermHit> evidence;  // empty: not suggested
  };
  // A tag qualifies by two hits on its terms, or by three on its name if that is not too short.
  // The two are not added up: "budget launch launch" has one term hit and two name hits and yields
  // nothing. A name that equals a term is counted once, giving 2 and not 4. Repeated terms keep
  // their first spelling in the evidence.
  const std::vector<Case> cases = {
      {"one term once", tag("t", "Zeta", "Budget"), "the budget is set", {}},
      {"one term twice", tag("t", "Zeta", "Budget"), "budget and BUDGET", {{"Budget", 2}}},
      {"two terms once each", tag("t", "Zeta", "budget, hiring"), "budget and hiring", {{"budget", 1}, {"hiring", 1}}},
      {"name three times", tag("t", "Launch"), "launch launch launch", {{"Launch", 3}}},
      {"name twice", tag("t", "Launch"), "launch launch", {}},
      {"short name", tag("t", "QA"), "qa qa qa qa", {}},
      {"name hits never a second term", tag("t", "Launch", "budget"), "budget launch launch", {}},
      {"name equal to a term", tag("t", "Budget", "budget"), "budget budget", {{"budget", 2}}},
      {"repeated terms dropped", tag("t", "Zeta", "Budget\nBUDGET, hiring"), "budget hiring",
       {{"Budget", 1}, {"hiring", 1}}},
  };
  for (const Case& c : cases) {
    const auto suggestions = compute_vocab_suggestions({c.tag}, c.text);
    if (c.evidence.empty()) {
      EXPECT_TRUE(suggestions.empty()) << c.name;
      continue;
    }
    // Stops the test before the element access below, which needs a non-empty list.
    ASSERT_EQ(suggestions.size(), 1u) << c.name;
    EXPECT_EQ(suggestions[0].evidence, c.evidence) << c.name;
    std::uint32_t total = 0;
    for (const TermHit& hit : c.evidence) total += hit.count;
    EXPECT_EQ(suggestions[0].total_hits, total) << c.name;
  }
  // Equal totals in tag id order.
  const auto tied = compute_vocab_suggestions({tag("b", "x", "budget"), tag("a", "y", "budget")}, "budget budget");
  // The tags are passed as b, a with two hits each, so a in front cannot come from the input
  // order.
  ASSERT_EQ(tied.size(), 2u);
  EXPECT_EQ(tied[0].tag_id, "a");
}

TEST(PreviousSession, IsTheLatestFinishedOneOfTheSameMeeting) {
  // No finalized time stands for a session that is not finished.
  const auto row = [](std::string id, std::optional<std::int64_t> finalized, std::optional<std::string> title,
                      std::optional<std::string> event = std::nullopt) {
    library::LibraryRow r;
    r.session_id = std::move(id);
    r.finalized_at_unix_seconds = finalized;
    r.title = std::move(title);
    if (event) r.calendar = recording::CalendarLink{"google", *event, "r1", 0, 0};
    return r;
  };
  const std::vector<library::LibraryRow> rows = {
      row("a", 100, "Weekly  Planning"), row("b", 300, "weekly planning"), row("c", std::nullopt, "Weekly planning"),
      row("d", 500, "Standup"),          row("e", 200, "Other", "ev1"),   row("self", 900, "Weekly planning")};
  // Four rows share this title once case and whitespace are levelled. "self" is excluded by id
  // despite the latest time, c is unfinished, and b at 300 beats a at 100.
  EXPECT_EQ(find_previous_session(rows, "self", "  WEEKLY\tplanning ", std::nullopt)->session_id, "b");
  // Row d is finished and bears this very title, yet a title this generic does not identify a
  // meeting.
  EXPECT_EQ(find_previous_session(rows, std::nullopt, "standup", std::nullopt), nullptr);
  recording::CalendarLink link{"google", "ev1", "r2", 0, 0};
  // The event id alone joins the two: the link says "r2" where row e has "r1", and no title is
  // given.
  EXPECT_EQ(find_previous_session(rows, std::nullopt, std::nullopt, link)->session_id, "e");
  // The no-break space counts as whitespace too.
  EXPECT_EQ(normalize_title("  All\u00A0 Hands "), "all hands");
  EXPECT_TRUE(is_generic_title("all hands"));
}

class TagSuggestionsInALibrary : public ::testing::Test {
 protected:
  TagSuggestionsInALibrary() {
    library::testing::FixtureSession session;
    session.session_id = "s1";
    session.created_at_unix_seconds = 1'700'000'000;
    session.title = "Budget review";
    // "budget" is spoken twice. The title's "Budget" does not add to the count, which the expected
    // order in the last test relies on.
    session.speech = {"The budget and the hiring plan.", "More budget talk."};
    session.transcript_json = false;
    lt::write_fixture_session(m_profile.sessions(), session);
  }
  // Declared before the state, which is built from its path and so must be destroyed first.
  sealfile::testing::SealedProfile m_profile;
  foundation::AppState m_state{m_profile.path()};
};

TEST_F(TagSuggestionsInALibrary, ApplyBesideAMetaUpdateLosesNothing) {
  const auto folder = m_profile.sessions() / "s1";
  // Both threads rewrite the same session's meta; an update working from a stale copy would drop
  // dismissals and show in the count below.
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) {
      library::SessionMetaUpdate update;
      update.session_id = "s1";
      update.title = std::optional<std::string>("Title " + std::to_string(i));
      ASSERT_TRUE(library::session_meta_update(m_state, update));
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(dismiss_tag_suggestions(m_state, "s1", {"d" + std::to_string(i)}));
  }
  other.join();
  // The repeated t1 is stored once, and x joins the 20 dismissals already there, making 21.
  ASSERT_TRUE(apply_tag_suggestions(m_state, "s1", {"t1", "t2", "t1"}, {"x"}));
  const recording::SessionMeta meta = session_store::read_session_meta(folder);
  EXPECT_EQ(session_store::active_tag_ids(meta), (std::vector<std::string>{"t1", "t2"}));
  const auto dismissed = session_store::active_dismissed_tag_ids(meta);
  EXPECT_EQ(dismissed.size(), 21u);
  ASSERT_TRUE(undismiss_tag_suggestions(m_state, "s1", {"x", "d0"}));
  EXPECT_EQ(session_store::active_dismissed_tag_ids(session_store::read_session_meta(folder)).size(), 19u);
  // The assigned list is replaced, not extended: t1 is gone afterwards.
  ASSERT_TRUE(apply_tag_suggestions(m_state, "s1", {"t2"}, {}));
  EXPECT_EQ(session_store::active_tag_ids(session_store::read_session_meta(folder)), (std::vector<std::string>{"t2"}));
}

// What the page is offered for s1 as its tags change through the three
// commands: a tag the session carries or turned down is offered neither
// as last time's nor from its vocabulary, and comes back once it is
// offered again (undismissed) or taken off. Before a recording, last
// time's tags are the earlier meeting's whole list.
TEST_F(TagSuggestionsInALibrary, AssignedAndDismissedTagsAreNotOfferedAgain) {
  library::testing::FixtureSession earlier;
  earlier.session_id = "s0";
  earlier.created_at_unix_seconds = 1'690'000'000;
  // Needed for the match, since an unfinished session is never taken as the previous one. The
  // title differs from s1's in case and spacing only.
  earlier.finalized_at_unix_seconds = 1'690'000'600;
  earlier.title = "budget  review";
  earlier.tag_ids = {"t-budget", "t-a", "t-b"};
  earlier.speech = {"Nothing of note."};
  lt::write_fixture_session(m_profile.sessions(), earlier);
  commands::TagsFile tags;
  // Alpha and Beta have no vocabulary and are not spoken in s1, so they can be offered only as
  // last time's tags.
  tags.tags = {tag("t-budget", "Budget", "budget"), tag("t-hiring", "Hiring", "hiring plan, talk"),
               tag("t-a", "Alpha"), tag("t-b", "Beta")};
  ASSERT_TRUE(library::save_tags(m_profile.path(), tags));

  const auto offered = [&] {
    auto suggestions = suggest_tags_for_session(m_state, "s1");
    // The error text is evaluated only on failure, when there is an error to read. An ASSERT would
    // not compile here, as the lambda returns a value.
    EXPECT_TRUE(suggestions) << suggestions.error().text();
    std::vector<std::string> vocab;
    std::vector<std::string> last_time;
    if (!suggestions) return std::pair(vocab, last_time);
    for (const auto& suggestion : suggestions->vocab) vocab.push_back(suggestion.tag_id);
    if (suggestions->last_time) {
      EXPECT_EQ(suggestions->last_time->source_session_id, "s0");
      last_time = suggestions->last_time->tag_ids;
    }
    return std::pair(vocab, last_time);
  };
  using Ids = std::vector<std::string>;
  // Each step starts from the state the one before left. An apply replaces the assigned tags but
  // adds to the dismissed ones: t-a stays hidden after "beta taken too" although that call
  // dismisses nothing. A tag may stand in both lists at once, as t-budget does at the start and
  // the end.
  const struct {
    const char* step;
    std::function<std::expected<void, foundation::AppError>()> change;
    Ids vocab;
    Ids last_time;
  } steps[] = {
      // Hiring's terms and its name are found three times, budget twice.
      {"nothing chosen yet", [] { return std::expected<void, foundation::AppError>(); }, {"t-hiring", "t-budget"},
       {"t-budget", "t-a", "t-b"}},
      {"budget taken, hiring turned down",
       [&] { return apply_tag_suggestions(m_state, "s1", {"t-budget"}, {"t-hiring"}); }, {}, {"t-a", "t-b"}},
      {"alpha dismissed", [&] { return dismiss_tag_suggestions(m_state, "s1", {"t-a"}); }, {}, {"t-b"}},
      {"hiring offered again", [&] { return undismiss_tag_suggestions(m_state, "s1", {"t-hiring"}); }, {"t-hiring"},
       {"t-b"}},
      {"beta taken too", [&] { return apply_tag_suggestions(m_state, "s1", {"t-budget", "t-b"}, {}); }, {"t-hiring"},
       {}},
      {"budget taken off", [&] { return apply_tag_suggestions(m_state, "s1", {"t-b"}, {}); }, {"t-hiring", "t-budget"},
       {"t-budget"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    ASSERT_TRUE(step.change());
    const auto [vocab, last_time] = offered();
    EXPECT_EQ(vocab, step.vocab);
    EXPECT_EQ(last_time, step.last_time);
  }

  const auto before_recording = suggest_tags_prerecord(m_state, "Budget Review", std::nullopt);
  ASSERT_TRUE(before_recording);
  // The outer check is for an error, this one for a match.
  ASSERT_TRUE(*before_recording);
  EXPECT_EQ((*before_recording)->source_session_id, "s0");
  // t-a is back although s1 dismissed it: that choice belongs to s1 and does not carry over.
  EXPECT_EQ((*before_recording)->tag_ids, (Ids{"t-budget", "t-a", "t-b"}));
  EXPECT_EQ(suggest_tags_prerecord(m_state, "standup", std::nullopt).value(), std::nullopt);
}

}  // namespace
}  // namespace tavik::assistants
