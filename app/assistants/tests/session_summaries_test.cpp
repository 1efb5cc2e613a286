// Session summaries and chapters against the tests' loopback provider (an
// Ollama-style server): the files written, the reuse of an unchanged
// summary, the user's edit that no automatic pass replaces, the device id
// that is never minted, and the chapter copy into summary.json.

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cerrno>
#include <fstream>
#include <regex>

#include "provider_peer.h"
#include "tavik/assistants/session_chapters.h"
#include "tavik/assistants/session_summaries.h"
#include "tavik/assistants/summary_commands.h"
#include "tavik/json/json.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/summarize/hms.h"
#include "tavik/summarize/summary_document_helpers.h"
#include "tavik/summarize/summary_reading.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/desktop_locale.h"

namespace tavik::assistants {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;
namespace lt = library::testing;

// Summary and chapter requests both arrive at this one path, so a test queues each canned reply
// just before the call that is meant to consume it.
constexpr std::string_view SUMMARY_CHAT_PATH = "/v1/chat/completions";

// Builds the JSON text a model would answer with. Only the tldr varies, so a test can tell from
// the tldr which queued reply a summary came from.
std::string summary_reply(std::string_view tldr) {
  return json::write(json::Value(json::Object{{"tldr", tldr},
                                              {"action_items", json::Array{}},
                                              {"decisions", json::Array{"Ship it"}},
                                              {"open_questions", json::Array{}},
                                              {"key_topics", json::Array{"Launch"}}}))
      .value();
}

// Gives each test its own sealed profile, loopback provider and AI environment. GoogleTest builds
// a new fixture object per test, so session "s1" and the peer's request count start afresh. A test
// writes the session, queues a reply, calls the code under test with m_env, and then looks at the
// returned value, the files in the folder and the requests the peer saw.
class SummariesWithAPeer : public ::testing::Test {
 protected:
  // Only Ollama gets a configuration, and its base URL is the peer's own origin, so the requests
  // of these tests end up at the peer.
  SummariesWithAPeer() {
    m_env.state = foundation::new_app_state(m_profile.path());
    m_env.vault = std::make_shared<vault::VaultState>();
    vault::DecryptedKeys keys;
    vault::ProviderConfig ollama;
    ollama.base_url = m_peer.origin();
    keys.providers.configs[foundation::ProviderKind::Ollama] = ollama;
    m_env.vault->set_keys(std::move(keys));
    // The default transport is kept as it is except for its sleep, which returns at once, so a
    // wait between attempts costs the tests no time.
    m_env.transport = [] {
      auto transport = summarize::default_chat_transport();
      transport.sleep = [](std::chrono::seconds) {};
      return transport;
    };
    // EXPECT, because GoogleTest's fatal ASSERT macros cannot be used in a constructor. Without
    // this choice the chapter extraction ends with "no AI provider configured", as a test below
    // shows by clearing it.
    EXPECT_TRUE(foundation::set_ai_provider_choice(*m_env.state, foundation::ProviderKind::Ollama));
  }

  // Writes session "s1" with fixed times 600 seconds apart and three spoken lines. Passing
  // summary_json lets a test start from a stored summary that no call of its own produced.
  void write_session(lt::Storage storage, std::optional<std::string> summary_json = std::nullopt) {
    lt::FixtureSession session;
    session.session_id = "s1";
    session.storage = storage;
    session.created_at_unix_seconds = 1'700'000'000;
    session.finalized_at_unix_seconds = 1'700'000'600;
    session.title = "Launch review";
    session.speech = {"We ship on Friday.", "Marketing is ready.", "Then it is decided."};
    session.transcript_json = false;
    session.summary_json = std::move(summary_json);
    lt::write_fixture_session(m_profile.sessions(), session);
  }

  std::filesystem::path folder() const { return m_profile.sessions() / "s1"; }
  // Goes through sealfile, so the same comparison holds for plain and sealed sessions. To see the
  // stored bytes themselves, a test must open the file directly.
  std::string read(std::string_view name) const { return sealfile::read_session_file_text(folder() / name).value(); }
  // Names neither a provider nor a model. The first test gets "ollama" and "llama3.1" out of such
  // a request.
  SummarizeRequest request(SummaryTrigger trigger) const {
    return SummarizeRequest{"s1", std::nullopt, std::nullopt, trigger, std::nullopt};
  }
  // The first time stamp of transcript.md, as a chapter must start at one.
  std::string first_stamp() const {
    std::smatch match;
    // The match holds iterators into the searched string, so the text needs a name that lives as
    // long as the match; str() copies the stamp out before both go.
    const std::string text = read("transcript.md");
    // For a line such as "[00:00:05] hello" group 1 is "00:00:05", without the brackets. EXPECT is
    // used because ASSERT cannot return from a function that gives back a value.
    EXPECT_TRUE(std::regex_search(text, match, std::regex(R"(\[(\d\d:\d\d:\d\d)\])")));
    // After a failed search the match is empty, so group 1 is not asked for; the test has already
    // failed and goes on with a placeholder stamp.
    return match.size() > 1 ? match[1].str() : std::string("00:00:00");
  }

  // The profile and the peer come before the environment, because the constructor fills m_env from
  // both. Members are destroyed in reverse order, so the environment goes first and the peer and
  // profile outlive it.
  sealfile::testing::SealedProfile m_profile;
  ProviderPeer m_peer;
  AiEnv m_env;
};

TEST_F(SummariesWithAPeer, WritesTheFilesAndReusesAnUnchangedSummary) {
  for (const lt::Storage storage : {lt::Storage::Plain, lt::Storage::Sealed}) {
    // Both rounds use the same folder. Without this the sealed round would start with the summary
    // files that the plain round left.
    std::filesystem::remove_all(folder());
    write_session(storage);
    // The peer counts across both rounds, so the checks are relative. The plain round goes from 0
    // to 1, stays at 1 for the reuse and reaches 2 with the regeneration; the sealed round starts
    // at 2 and ends at 4.
    const std::size_t before = m_peer.request_count();
    m_peer.queue(std::string(SUMMARY_CHAT_PATH), PeerReply::chat_completion(summary_reply("We ship Friday.")));
    auto made = summarize_session_files(m_env, request(SummaryTrigger::Pipeline));
    ASSERT_TRUE(made) << foundation::display_app_error(made.error());
    EXPECT_EQ(m_peer.request_count(), before + 1);
    EXPECT_EQ(made->produced_by.provider, "ollama");
    EXPECT_EQ(made->produced_by.model, "llama3.1");
    // No sync identity exists, and summarising does not create one.
    EXPECT_EQ(made->produced_by.device, "");
    EXPECT_FALSE(std::filesystem::exists(sync::identity_path(m_profile.path())));
    EXPECT_EQ(read("summary.md"), made->markdown);
    // summary.json must read back to exactly the value the caller was given, so no field may be
    // lost or altered on the way to disk.
    EXPECT_EQ(summarize::read_session_summary(read("summary.json")).value(), *made);
    if (storage == lt::Storage::Sealed) {
      // Sealed on disk: the plain text is nowhere in the stored bytes.
      std::ifstream raw(folder() / "summary.md", std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find("We ship Friday."), std::string::npos);
    }

    // No reply is queued for this call: the stored summary has to answer it without a request.
    auto again = summarize_session_files(m_env, request(SummaryTrigger::Repair));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *made);
    EXPECT_EQ(m_peer.request_count(), before + 1) << "an unchanged summary is reused";

    // A regeneration asks the model even though the transcript has not changed. The new tldr shows
    // that the second reply was used and not the stored summary.
    m_peer.queue(std::string(SUMMARY_CHAT_PATH), PeerReply::chat_completion(summary_reply("Friday it is.")));
    auto regenerated = regenerate_summary(m_env, "s1", std::nullopt);
    ASSERT_TRUE(regenerated);
    EXPECT_EQ(m_peer.request_count(), before + 2);
    EXPECT_EQ(regenerated->tldr, "Friday it is.");
  }
}

TEST_F(SummariesWithAPeer, AUserEditIsReplacedOnlyByARegeneration) {
  write_session(lt::Storage::Plain);
  auto jobs = commands::AiJobs::create({});
  // No summary exists yet, so this also shows that an edit can be the first summary a session
  // gets.
  ASSERT_TRUE(save_summary_edit(m_env, *jobs, "s1", "# My notes\n"));
  EXPECT_EQ(read("summary.md"), "# My notes\n");
  // Both triggers must return the user's text and leave the flag set; the count of zero after the
  // loop shows that neither of them even asked the provider.
  for (const SummaryTrigger trigger : {SummaryTrigger::Pipeline, SummaryTrigger::Repair}) {
    auto kept = summarize_session_files(m_env, request(trigger));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->user_edited);
    EXPECT_EQ(kept->markdown, "# My notes\n");
  }
  EXPECT_EQ(m_peer.request_count(), 0u);
  EXPECT_EQ(read("summary.md"), "# My notes\n");

  m_peer.queue(std::string(SUMMARY_CHAT_PATH), PeerReply::chat_completion(summary_reply("Generated.")));
  auto replaced = regenerate_summary(m_env, "s1", std::nullopt);
  ASSERT_TRUE(replaced);
  // The regenerated summary no longer carries the mark of a user's edit, which is what held the
  // two passes above back.
  EXPECT_FALSE(replaced->user_edited);
  EXPECT_EQ(m_peer.request_count(), 1u);
}

TEST_F(SummariesWithAPeer, AnEditWhileThatSessionsSummaryJobRunsIsRefusedAndWritesNothing) {
  write_session(lt::Storage::Plain);
  auto jobs = commands::AiJobs::create({});
  // The returned job object marks the session's summary as busy for as long as it lives, so it
  // must stay in scope until the refusal has been checked.
  auto job = jobs->try_begin("s1", commands::AiJobKind::Summary);
  ASSERT_TRUE(job);
  auto refused = save_summary_edit(m_env, *jobs, "s1", "mine");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), foundation::AppErrorKind::Config);
  // Neither file existed before the edit, so their absence shows that the refusal comes before the
  // first write, not between the two files.
  EXPECT_FALSE(std::filesystem::exists(folder() / "summary.json"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "summary.md"));
  // Once the job ends, or while only a chapter job runs, the edit is stored.
  { auto ended = std::move(*job); }
  // This job is held while the edit is saved, so the refusal depends on the kind of job and not
  // just on the session being busy.
  auto chapters_job = jobs->try_begin("s1", commands::AiJobKind::Chapters);
  ASSERT_TRUE(chapters_job);
  ASSERT_TRUE(save_summary_edit(m_env, *jobs, "s1", "mine"));
  EXPECT_EQ(read("summary.md"), "mine");
}

TEST_F(SummariesWithAPeer, ChaptersRecordTheRequestedModelAndReachTheSummary) {
  write_session(lt::Storage::Plain);
  m_peer.queue(std::string(SUMMARY_CHAT_PATH), PeerReply::chat_completion(summary_reply("Done.")));
  ASSERT_TRUE(summarize_session_files(m_env, request(SummaryTrigger::Pipeline)));
  // The stamp is read from the written transcript instead of being spelled out here, since an
  // extracted chapter is kept only if it starts at a stamp found there.
  const std::string stamp = first_stamp();
  m_peer.queue(std::string(SUMMARY_CHAT_PATH),
               PeerReply::chat_completion(R"({"chapters":[{"title":"Ship date","start_hms":")" + stamp +
                                          R"(","summary":"Friday."}]})"));
  auto outcome = extract_session_chapters_body(m_env, ChaptersRequest{"s1", std::nullopt, "asked-model"});
  ASSERT_TRUE(outcome) << foundation::display_app_error(outcome.error());
  ASSERT_EQ(outcome->chapters.size(), 1u);
  const auto stored = read_chapters_file(m_profile.path(), "s1").value().value();
  EXPECT_EQ(stored.model, "asked-model");
  // The peer has seen two requests by now, the summary's and the chapters'; the last one is the
  // extraction's.
  EXPECT_EQ(json::parse(m_peer.requests().back().body).value().find("model")->as_string(), "asked-model")
      << "the recorded model is the one the request was sent with";
  // No summary call follows the extraction, so the chapter found here was put into summary.json by
  // the extraction itself.
  const auto summary = load_session_summary(m_profile.path(), "s1").value().value();
  ASSERT_EQ(summary.chapters.size(), 1u);
  EXPECT_EQ(summary.chapters[0].title, "Ship date");
  // parse_hms gives seconds and the summary stores milliseconds, so a stamp of 00:01:30 would be
  // 90 seconds and 90000 here.
  EXPECT_EQ(summarize::parse_hms(stamp) * 1000ull, summary.chapters[0].start_ms.value());
}

// A model that invents its time stamps gives no chapter to keep: the
// outcome says so, and the chapters stored before stay.
TEST_F(SummariesWithAPeer, ChaptersThatStartAtNoStampOfTheTranscriptAreSkippedAndTheOldOnesStay) {
  // No summary is made in this test, so the first extraction also shows that chapters can be
  // stored without a summary.json.
  write_session(lt::Storage::Plain);
  const std::string stamp = first_stamp();
  m_peer.queue(std::string(SUMMARY_CHAT_PATH),
               PeerReply::chat_completion(R"({"chapters":[{"title":"Ship date","start_hms":")" + stamp + R"("}]})"));
  ASSERT_TRUE(extract_session_chapters_body(m_env, ChaptersRequest{"s1", std::nullopt, std::nullopt}));
  const std::string before = sealfile::read_session_file_text(folder() / "chapters.json").value();

  // "88:88:88" has the shape of a time stamp, two digits in each part, but it is not one of the
  // transcript's, so the only chapter is dropped.
  m_peer.queue(std::string(SUMMARY_CHAT_PATH),
               PeerReply::chat_completion(R"({"chapters":[{"title":"Made up","start_hms":"88:88:88"}]})"));
  auto outcome = extract_session_chapters_body(m_env, ChaptersRequest{"s1", std::nullopt, std::nullopt});
  ASSERT_TRUE(outcome) << foundation::display_app_error(outcome.error());
  // Keeping nothing is a successful outcome with a reason, not an error; a caller has to look at
  // skipped before it uses the chapters.
  EXPECT_TRUE(outcome->skipped);
  EXPECT_EQ(outcome->reason, NO_CHAPTER_AT_A_STAMP);
  EXPECT_TRUE(outcome->chapters.empty());
  // The whole text is compared, so a rewrite that changed any of it would fail here, even with the
  // same chapters.
  EXPECT_EQ(sealfile::read_session_file_text(folder() / "chapters.json").value(), before);
}

// A meeting whose extraction kept nothing says so where its chapters are
// read, until an extraction keeps some.
TEST_F(SummariesWithAPeer, AnExtractionThatKeptNothingIsNotedUntilOneKeepsChapters) {
  write_session(lt::Storage::Sealed);
  // Before any extraction the view is the JSON text "null", which sets a session never tried apart
  // from one whose extraction kept nothing.
  EXPECT_EQ(load_chapters_view(m_profile.path(), "s1").value(), "null");
  m_peer.queue(std::string(SUMMARY_CHAT_PATH),
               PeerReply::chat_completion(R"({"chapters":[{"title":"Made up","start_hms":"88:88:88"}]})"));
  auto skipped = extract_session_chapters_body(m_env, ChaptersRequest{"s1", std::nullopt, std::nullopt});
  ASSERT_TRUE(skipped) << foundation::display_app_error(skipped.error());
  EXPECT_TRUE(skipped->skipped);
  // A skip does not leave an empty chapters.json behind; the reason reaches the view from
  // elsewhere.
  EXPECT_FALSE(std::filesystem::exists(folder() / "chapters.json"));
  const std::string noted = load_chapters_view(m_profile.path(), "s1").value();
  // Only the beginning is compared, because the value after at_unix_seconds is a time that differs
  // from run to run.
  EXPECT_TRUE(noted.starts_with(
      R"({"chapters":[],"skipped":{"reason":"no chapter starts at a time stamp of the transcript","at_unix_seconds":)"))
      << noted;

  const std::string stamp = first_stamp();
  m_peer.queue(std::string(SUMMARY_CHAT_PATH),
               PeerReply::chat_completion(R"({"chapters":[{"title":"Ship date","start_hms":")" + stamp + R"("}]})"));
  ASSERT_TRUE(extract_session_chapters_body(m_env, ChaptersRequest{"s1", std::nullopt, std::nullopt}));
  const std::string kept = load_chapters_view(m_profile.path(), "s1").value();
  EXPECT_TRUE(kept.starts_with(R"({"schema_version":2,"session_id":"s1",)")) << kept;
  EXPECT_EQ(kept.find("skipped"), std::string::npos) << kept;
  // The note has its own file, and keeping chapters removes it, so an old reason cannot show up
  // again later.
  EXPECT_FALSE(std::filesystem::exists(folder() / "chapters.skipped.json"));
}

TEST_F(SummariesWithAPeer, ChapterTimesOfTwoPartsCountAsZero) {
  write_session(lt::Storage::Plain);
  m_peer.queue(std::string(SUMMARY_CHAT_PATH), PeerReply::chat_completion(summary_reply("Done.")));
  ASSERT_TRUE(summarize_session_files(m_env, request(SummaryTrigger::Pipeline)));
  // Calls the storing step directly, which allows times that the transcript does not have.
  // "00:01:30" gives 90 seconds, so 90000 ms; "1:30" has only two parts and gives 0, yet its
  // chapter is kept with its summary.
  ASSERT_TRUE(store_chapters_in_summary(folder(), {{"A", "00:01:30", std::nullopt}, {"B", "1:30", "b"}}));
  const auto summary = load_session_summary(m_profile.path(), "s1").value().value();
  ASSERT_EQ(summary.chapters.size(), 2u);
  EXPECT_EQ(summary.chapters[0].start_ms, 90000u);
  EXPECT_EQ(summary.chapters[1].start_ms, 0u);
  EXPECT_EQ(summary.chapters[1].summary, "b");
}

TEST_F(SummariesWithAPeer, ChaptersAreSkippedForAnEmptyTranscriptBeforeAMissingProvider) {
  write_session(lt::Storage::Plain);
  // Only spaces and line breaks: a transcript counts as empty when nothing but white space is in
  // it.
  sealfile::write_session_file(folder() / "transcript.md", std::string_view(" \n\n ")).value();
  // With the provider cleared before the first call, both reasons to skip apply at once, so the
  // reason returned shows which check runs first.
  ASSERT_TRUE(foundation::set_ai_provider_choice(*m_env.state, std::nullopt));
  auto empty = extract_session_chapters_body(m_env, ChaptersRequest{"s1", std::nullopt, std::nullopt});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->skipped);
  EXPECT_EQ(empty->reason, "transcript is empty");
  sealfile::write_session_file(folder() / "transcript.md", std::string_view("[00:00:01] hello")).value();
  auto none = extract_session_chapters_body(m_env, ChaptersRequest{"s1", std::nullopt, std::nullopt});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->reason, "no AI provider configured");
  EXPECT_FALSE(std::filesystem::exists(folder() / "chapters.json"));
  // An unknown session is an error, not a skip, and it is reported as such even though no provider
  // is configured.
  auto missing = extract_session_chapters_body(m_env, ChaptersRequest{"nope", std::nullopt, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), foundation::AppErrorKind::SessionNotFound);
}

TEST_F(SummariesWithAPeer, ASummaryThatCannotBeOpenedIsReportedNotSkipped) {
  // The sealed summary has to be written while the key store still has its keys.
  write_session(lt::Storage::Sealed, summarize::write_session_summary(summarize::summary_from_edited_markdown(
                                         "s1", "user", "text", 1)));
  // Drops the keys after the write, so summary.json is there but cannot be opened.
  sealfile::reset_key_store_for_tests();
  auto stored = store_chapters_in_summary(folder(), {{"A", "00:00:01", std::nullopt}});
  ASSERT_FALSE(stored);
  // A locked vault has to come back as an error; a skip would lose the chapters without the caller
  // noticing.
  EXPECT_EQ(stored.error().kind(), foundation::AppErrorKind::VaultLocked);
}

TEST_F(SummariesWithAPeer, ALegacySummaryIsUpgradedOnLoadAndBadVersionsAreParseErrors) {
  write_session(lt::Storage::Plain, std::string(R"({"schema_version":1,"session_id":"s1","generated_at_unix_seconds":5,)"
                                                R"("markdown":"old","structured":{"tldr":"t","action_items":[],)"
                                                R"("decisions":[],"open_questions":[],"key_topics":[]}})"));
  {
    // A write-back that fails does not fail the load; the file stays legacy.
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const std::filesystem::path&) {
          return op == syncsafe::FileOp::Rename ? EIO : 0;
        },
        [](std::uint64_t) {});
    auto kept = load_session_summary(m_profile.path(), "s1");
    // Two layers are checked: the load itself must succeed, and it must have found a summary.
    ASSERT_TRUE(kept && *kept) << (kept ? "none" : foundation::display_app_error(kept.error()));
    EXPECT_EQ((*kept)->markdown, "old");
  }
  EXPECT_FALSE(summarize::summary_json_is_v2(read("summary.json")));
  // The same load without faults upgrades the file, so a failed write-back is made up for by a
  // later load.
  auto loaded = load_session_summary(m_profile.path(), "s1");
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "none" : foundation::display_app_error(loaded.error()));
  EXPECT_TRUE(summarize::summary_json_is_v2(read("summary.json")));
  // An unknown version, no version at all, and a repeated version key. The last is refused even
  // though both values are the valid 2.
  for (const std::string bad : {R"({"v":3,"session_id":"s1"})", R"({"session_id":"s1"})",
                                 R"({"v":2,"v":2,"session_id":"s1"})"}) {
    sealfile::write_session_file(folder() / "summary.json", bad).value();
    auto refused = load_session_summary(m_profile.path(), "s1");
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().text().starts_with("parse summary.json: ")) << refused.error().text();
    EXPECT_EQ(read("summary.json"), bad) << "a file that does not read stays as it is";
  }
}

TEST(TagDirectives, FollowTheManifestOrderAndDropEmptyTags) {
  std::vector<commands::Tag> tags(3);
  tags[0].id = "t1";
  tags[0].name = "Infra";
  tags[0].vocab_md = "Kubernetes, kubernetes\nHelm ,,";
  tags[1].id = "t2";
  tags[1].name = "Empty";
  // An empty prompt counts the same as none, and the vocabulary below holds only separators, so
  // nothing of this tag is left.
  tags[1].prompt_md = "";
  tags[1].vocab_md = ", ,\n";
  tags[2].id = "t3";
  tags[2].name = "Sales";
  tags[2].prompt_md = "  Focus on deals";
  const auto directives = collect_tag_directives({"t3", "missing", "t2", "t1"}, tags);
  // Four ids give two directives: "missing" matches no tag and t2 has no content. The rest follow
  // the id list, t3 before t1, not the order of the tags.
  ASSERT_EQ(directives.size(), 2u);
  EXPECT_EQ(directives[0], (summarize::MeetingTag{"Sales", "  Focus on deals", ""}));
  // The vocabulary splits at commas and line breaks into Kubernetes, kubernetes, Helm and blanks.
  // The blanks go, and of the terms that differ only in case the first spelling stays. The prompt
  // above, in contrast, keeps its leading spaces.
  EXPECT_EQ(directives[1], (summarize::MeetingTag{"Infra", "", "Kubernetes, Helm"}));
}

// On a Turkish desktop ICU's default locale is Turkish (it reads LANG), and
// Turkish lowers "I" to a dotless "ı": terms that differ only in case are
// still one term.
TEST(TagDirectives, TermsThatDifferOnlyInCaseAreOneTermOnATurkishDesktop) {
  testing::ScopedDesktopLocale desktop("tr_TR.UTF-8");
  ASSERT_EQ(desktop.failure(), "");
  // ICU holds on to the default locale it settled on earlier, so changing the desktop's locale
  // alone may come too late. This sets it directly, and the destructor puts the old one back even
  // if an ASSERT leaves the test early.
  struct TurkishIcu {
    // Member initializers run before the constructor's body, so this holds the locale from before
    // the change.
    icu::Locale before = icu::Locale::getDefault();
    TurkishIcu() {
      UErrorCode status = U_ZERO_ERROR;
      icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    }
    ~TurkishIcu() {
      UErrorCode status = U_ZERO_ERROR;
      icu::Locale::setDefault(before, status);
    }
  } turkish;
  // Under another default locale the test would pass without showing anything.
  ASSERT_STREQ(icu::Locale::getDefault().getLanguage(), "tr");
  std::vector<commands::Tag> tags(1);
  tags[0].id = "t1";
  tags[0].name = "Travel";
  tags[0].vocab_md = "Istanbul, ISTANBUL, istanbul\nIzmir, IZMIR";
  const auto directives = collect_tag_directives({"t1"}, tags);
  ASSERT_EQ(directives.size(), 1u);
  // Turkish lowering would turn "ISTANBUL" into "ıstanbul", which is not "istanbul", and "IZMIR"
  // into "ızmır" against "ızmir". Four terms would be left instead of these two.
  EXPECT_EQ(directives[0].terminology, "Istanbul, Izmir");
}

}  // namespace
}  // namespace tavik::assistants
