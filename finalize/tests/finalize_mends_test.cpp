// The sound behaviours the finalize pipeline keeps where a plain reading
// of its rules would lose data or mislead: manifest changes under the
// folder's lock, a failed recovery announced as a change (never as
// finalized), voiceprint-matching errors in the log, and a start-up pass
// that lets a finalize run between two sessions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app_fixture.h"
#include "file_helpers.h"
#include "tavik/base/log.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/integrity.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/testing/captured_log.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

// Builds a session with audio and a finished transcript. With finalized set, the manifest also
// gets a finalize time ten seconds after its creation, so the session counts as already processed.
fs::path transcribed_mend_session(const test::TestProfile& profile, const std::string& id, bool finalized = false) {
  const auto folder =
      profile.make_session(id, {{test::speech("hello there"), test::silence(400)}}, [&](recording::SessionManifest& m) {
        if (finalized) m.finalized_at_unix_seconds = m.created_at_unix_seconds + 10;
      });
  test::write_transcript(folder / "transcript.json",
                         test::two_track_transcript(id, {{{test::segment(0, 900, "hello there")}, {}}}));
  return folder;
}

// Two threads change one manifest: one sets the flag 40 times, the other adds 40 tags. If the flag
// were written from a copy read before a tag was added, that tag would vanish, and the count would
// end at 39 or less.
TEST(FinalizeMends, TheDiarizationFlagNeverLosesAChangeMadeMeanwhile) {
  test::TestProfile profile(false);
  const auto folder = transcribed_mend_session(profile, "flagged");
  constexpr int ROUNDS = 40;
  // Being a jthread declared after the profile, it is joined before the folder goes away, even if
  // an ASSERT ends the test early.
  std::jthread flagger([&] {
    for (int i = 0; i < ROUNDS; ++i) flag_diarization_unavailable(folder);
  });
  for (int i = 0; i < ROUNDS; ++i) {
    // Each change clears the flag, so every flag after it is a real write.
    ASSERT_TRUE(session_store::update_manifest_at(folder, [i](recording::SessionManifest& m) {
      m.tag_ids.push_back("t" + std::to_string(i));
      m.diarization_unavailable = false;
    }));
  }
  // The other thread must be finished before the final flag and read, or the manifest could still
  // change under them.
  flagger.join();
  // The last tag change may have cleared the flag after the last concurrent set, so it is set once
  // more to give the check below a fixed result.
  flag_diarization_unavailable(folder);
  const auto manifest = test::read_manifest(folder);
  EXPECT_EQ(manifest.tag_ids.size(), static_cast<std::size_t>(ROUNDS));
  EXPECT_TRUE(manifest.diarization_unavailable);
}

TEST(FinalizeMends, AFailedRecoveryIsAnnouncedAsAChangeAndKeepsItsAttempt) {
  test::TestProfile profile(false);
  // Audio but no transcript, and a speech model that does not load: the run
  // fails.
  const auto folder = profile.make_session("failing", {{test::speech("hello there"), test::silence(300)}});
  test::write_text(profile.models() / "ggml-base.en.bin", "not a whisper model");
  // The record starts with two attempts, not failed, at time 7. Values other than the defaults
  // make a cleared or rewritten record visible afterwards.
  write_finalize_recovery(folder, {2, false, std::nullopt, 7});
  auto events = std::make_shared<test::RecordedEvents>();
  recover_orphan_in_app(*test::profile_app(profile, events), "failing");
  // Compares the whole list, so a finalized event, or a second updated one, would fail the test
  // too.
  EXPECT_EQ(events->events(), (std::vector<std::pair<std::string, std::string>>{
                                  {"library:changed", R"({"kind":"updated","session_id":"failing"})"}}));
  // The failed run neither counts a further attempt nor clears the record; even the time 7 is
  // unchanged.
  EXPECT_EQ(read_finalize_recovery(folder), (FinalizeRecovery{2, false, std::nullopt, 7}));
  EXPECT_EQ(read_finalize_status_file(folder)->stage, "error");
  EXPECT_FALSE(is_finalize_running("failing"));
}

// Keeps the WARN lines of one target.
class WarnLines final : public base::LogSink {
 public:
  base::LogLevel max_level() const override { return base::LogLevel::Warn; }
  // Both the level and the target must match exactly, so errors and warnings of other targets are
  // not collected.
  bool accepts(base::LogLevel level, std::string_view target) const override {
    return level == base::LogLevel::Warn && target == "commands::finalize";
  }
  void write(const base::LogRecord& record) override {
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(record.message);
  }
  // Returns a copy made under the lock, so the caller can search it while further lines arrive.
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

TEST(FinalizeMends, AVoiceprintMatchingErrorIsLoggedAsAWarning) {
  test::TestProfile profile(false);
  transcribed_mend_session(profile, "matched");
  auto context = profile.context();
  // The hook fails with an io error, whose kind and text reappear in the expected log line as "io:
  // voiceprints.json unreadable".
  context.services.match_voiceprints = [](std::string_view) -> FinalizeResult<std::uint32_t> {
    return std::unexpected(FinalizeError::io("voiceprints.json unreadable"));
  };
  auto sink = std::make_shared<WarnLines>();
  std::string error;
  // The logger is shared by the whole process, so whatever an earlier test installed is removed
  // before this sink goes in.
  base::reset_logger_for_tests();
  ASSERT_TRUE(base::install_logger({sink}, &error)) << error;
  const auto outcome = finalize_session_for_recovery(context, {"matched", std::nullopt, std::nullopt, true});
  // Comes before the assertions, so that a failed one cannot leave this sink installed for later
  // tests.
  base::reset_logger_for_tests();
  // The matching error is only logged; the run itself must still succeed.
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  const auto lines = sink->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "voiceprint auto-match for matched: io: voiceprints.json unreadable"),
            lines.end());
}

// The page's events; at each library change it checks that another
// background job could start at once.
class LockProbe final : public UiEvents {
 public:
  // Runs on the thread that announces the change and starts an empty background job on another
  // one. If the announcing pass still kept other jobs out, the empty job could not finish within
  // five seconds and false would be recorded.
  void emit(std::string_view event, std::string) override {
    if (event != "library:changed") return;
    std::lock_guard lock(m_mutex);
    // The future is kept because the destructor of a std::async future waits for its task. Dropped
    // here, it would block emit while the pass kept the job out, and neither could go on.
    m_probes.push_back(std::async(std::launch::async, [] { run_background_job([] {}); }));
    m_free.push_back(m_probes.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
  }
  std::vector<bool> free() const {
    std::lock_guard lock(m_mutex);
    return m_free;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::future<void>> m_probes;
  std::vector<bool> m_free;
};

TEST(FinalizeMends, TheStartUpPassLetsOtherBackgroundWorkRunBetweenSessions) {
  test::TestProfile profile(false);
  transcribed_mend_session(profile, "first", true);
  transcribed_mend_session(profile, "second", true);
  auto probe = std::make_shared<LockProbe>();
  auto app = test::profile_app(profile, nullptr);
  // The probe replaces the null events before the pass starts, so no change goes unseen.
  app->events = probe;
  std::jthread pass([&] { run_integrity_at_startup(app); });
  // Waits for the whole pass, so the probe has seen each change it announces before its results
  // are read.
  pass.join();
  // The length counts as well as the values: one announcement for each of the two sessions, each
  // with the way free for other work.
  EXPECT_EQ(probe->free(), (std::vector<bool>{true, true}));
}

// The tail of a run is built to finish: a session whose manifest it cannot
// read, or whose audio cannot be built into meeting.opus, still ends
// "completed" and "done" with the summary the page waits for; the cause is
// in the log, and no launch-time recovery runs it again.
struct BrokenSessionCase {
  const char* name;
  // Gets the session folder and a directory beside it, outside the session, and damages the
  // finished session before the run starts.
  std::function<void(const fs::path& folder, const fs::path& outside)> break_it;
  const char* warning;  // empty: none expected
};

class FinalizeOfABrokenSession : public ::testing::TestWithParam<BrokenSessionCase> {};

// Runs the same checks for each kind of damage: success, the summary, the status "done" and no
// meeting.opus. Only the expected warning differs by case.
TEST_P(FinalizeOfABrokenSession, EndsDoneWithTheSummaryAndTheCauseInTheLog) {
  test::TestProfile profile(true);
  const auto folder = transcribed_mend_session(profile, "broken");
  const fs::path outside = profile.dir() / "outside";
  fs::create_directories(outside);
  GetParam().break_it(folder, outside);

  FinalizeRequest request;
  request.session_id = "broken";
  SilentProgressSink sink;
  auto context = profile.context();
  context.services.summarize = [](const AiRequest&) -> FinalizeResult<json::Value> { return json::Value("sum"); };
  // Created before the run, so that warnings logged during it are caught.
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto outcome = finalize_session(context, request, sink);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_TRUE(std::holds_alternative<FinalizeCompleted>(*outcome));
  EXPECT_EQ(std::get<FinalizeCompleted>(*outcome).summary, json::Value("sum"));
  const auto status = read_finalize_status_file(folder);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stage, "done");
  EXPECT_FALSE(fs::exists(folder / "meeting.opus"));
  if (*GetParam().warning != '\0') {
    const auto records = log.records();
    const std::string_view warning = GetParam().warning;
    // Matches the start of a message only, as the cause follows the prefix, and accepts other
    // warnings beside it.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [&](const auto& r) { return r.message.starts_with(warning); }))
        << GetParam().name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalizeOfABrokenSession,
    ::testing::Values(
        BrokenSessionCase{"refused manifest",
                          [](const fs::path& folder, const fs::path&) {
                            // Valid JSON with a number where the session id should be text, so the
                            // manifest is refused for its type and not for its syntax.
                            test::write_text(folder / "manifest.json", R"({"session_id": 7})");
                          },
                          ""},
        BrokenSessionCase{"chunk links leaving the folder",
                          [](const fs::path& folder, const fs::path& outside) {
                            for (const char* track : {"mic.wav", "system.wav"}) {
                              const fs::path file = folder / "chunks" / "0001" / track;
                              // The move must come first, since a symlink cannot be created under
                              // a name that is taken. The audio stays readable through the link,
                              // so what stops the build is that the link leaves the folder.
                              fs::rename(file, outside / track);
                              fs::create_symlink(outside / track, file);
                            }
                          },
                          "meeting.opus for broken: "}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may hold only letters, digits and underscores, so "refused manifest" becomes
      // "refused_manifest". The cast is needed because isalnum is undefined for negative char
      // values.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace tavik::finalize
