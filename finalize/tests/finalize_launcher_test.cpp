// The finalize launcher and its commands: one run per session, the
// keepalive of a held slot, and what the page and the workflows learn.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "recorded_events.h"
#include "session_fixture.h"
#include "tavik/finalize/finalize_commands.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_status.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

// A gate the test opens: the hook that waits on it holds its run at that
// point until the test has done what it must do meanwhile.
class Gate {
 public:
  // Blocks the test thread until a hook has called enter_and_wait. The predicate checks m_entered
  // under the mutex, so a hook that arrived before this call is not missed: the flag is already
  // true and the wait returns at once.
  void wait_entered() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_entered; });
  }
  // Both directions share one condition variable, which is why each waiter tests its own flag and
  // each notifier wakes all. The wait releases the mutex while it sleeps, so open can take it. A
  // hook that enters after open passes straight through.
  void enter_and_wait() {
    std::unique_lock lock(m_mutex);
    m_entered = true;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_open; });
  }
  // Opens the gate for good: m_open is never set back, so a Gate serves for one hold per test.
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_entered = false;
  bool m_open = false;
};

// Leaves the other members at their defaults. The label gate test depends on that, because a
// request that skipped the gate would not pause.
FinalizeRequest request_for(const std::string& id) {
  FinalizeRequest request;
  request.session_id = id;
  return request;
}

// A finished transcript on disk, so the run goes straight to the tail.
std::filesystem::path transcribed_session(const test::TestProfile& profile, const std::string& id) {
  const auto folder = profile.make_session(id, {{test::speech("hello there"), test::silence(500)}});
  // The first of the two tracks gets one segment from 0 to 900 with the same words as the audio,
  // and the second track stays empty.
  test::write_transcript(folder / "transcript.json",
                         test::two_track_transcript(id, {{{test::segment(0, 900, "hello there")}, {}}}));
  return folder;
}

// Filters by event name and returns the whole payloads in the order they were sent, so a test can
// compare exact lists without the progress events in between.
std::vector<std::string> library_kinds(const test::RecordedEvents& events) {
  std::vector<std::string> kinds;
  for (const auto& [name, payload] : events.events()) {
    if (name == "library:changed") kinds.push_back(payload);
  }
  return kinds;
}

// Holds the first run inside its summarizer on a second thread while the test thread makes the
// same call again. The second call then certainly meets a claimed slot, with no reliance on
// timing.
TEST(FinalizeLauncher, ASecondCallWhileTheFirstRunsGetsOneRunAndNoFailureWorkflow) {
  test::TestProfile profile(false);
  transcribed_session(profile, "s1");
  Gate gate;
  int failed_workflows = 0;
  int summaries = 0;
  auto app = std::make_shared<FinalizeApp>();
  app->context = profile.context();
  // The hook counts before it blocks, so a second run that got this far would show in the count.
  // Both counters are captured by reference and must outlive the run.
  app->context.services.summarize = [&](const AiRequest&) -> FinalizeResult<json::Value> {
    ++summaries;
    gate.enter_and_wait();
    return json::Value("a summary");
  };
  auto events = std::make_shared<test::RecordedEvents>();
  app->events = events;
  app->finalize_failed = [&](std::string_view) { ++failed_workflows; };

  // A deferred task would not start before first.get(), and wait_entered would then block forever,
  // hence launch::async. The future is declared after the gate, the counters and the app, so its
  // destructor waits for the run before any of them goes away.
  auto first = std::async(std::launch::async, [&] { return finalize_and_summarize(*app, request_for("s1")); });
  // Once the hook has been entered the first run holds the slot; without this wait the second call
  // could claim it first and the roles would swap.
  gate.wait_entered();
  EXPECT_TRUE(is_finalize_running("s1"));

  const auto second = finalize_and_summarize(*app, request_for("s1"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(), "config: This recording is still being processed.");
  // Taken while the gate is still closed, so the list ends before the first run can add its
  // closing event. One of the two entries expected below is from the refused call, the other from
  // the first run on its way to the summarizer.
  const auto kinds_while_running = library_kinds(*events);

  gate.open();
  // Joins the run, after which the plain int counters can be read without a lock.
  const auto outcome = first.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_TRUE(std::holds_alternative<FinalizeCompleted>(*outcome));
  EXPECT_EQ(std::get<FinalizeCompleted>(*outcome).summary, json::Value("a summary"));

  EXPECT_EQ(summaries, 1);
  // The refusal is no failure of the finalize that runs (and completes): no
  // finalize_failed workflow tells other tools of a failure that never
  // happened. The library hears of the refused call as of any failed one.
  EXPECT_EQ(failed_workflows, 0);
  EXPECT_EQ(kinds_while_running, (std::vector<std::string>{R"({"kind":"updated","session_id":"s1"})",
                                                            R"({"kind":"updated","session_id":"s1"})"}));
  // The finalized event must be the last one: the two updated events before it announce changes,
  // not the end.
  EXPECT_EQ(library_kinds(*events).back(), R"({"kind":"finalized","session_id":"s1"})");
  EXPECT_FALSE(is_finalize_running("s1"));
  EXPECT_EQ(read_finalize_status_file(profile.sessions() / "s1")->stage, "done");
  EXPECT_TRUE(test::read_manifest(profile.sessions() / "s1").finalized_at_unix_seconds.has_value());
}

TEST(FinalizeLauncher, AFailedRunTellsTheLibraryAndStartsTheFailureWorkflows) {
  test::TestProfile profile(false);
  // Chunk audio but no transcript, and a speech model that does not load:
  // the full pass fails.
  profile.make_session("s2", {{test::speech("hello there"), test::silence(500)}});
  test::write_text(profile.models() / "ggml-base.en.bin", "not a whisper model");
  auto app = std::make_shared<FinalizeApp>();
  app->context = profile.context();
  auto events = std::make_shared<test::RecordedEvents>();
  app->events = events;
  std::vector<std::string> failed;
  // Copies the id into a string, since a string_view does not own its text.
  app->finalize_failed = [&](std::string_view id) { failed.emplace_back(id); };

  const auto outcome = finalize_and_summarize(*app, request_for("s2"));
  ASSERT_FALSE(outcome.has_value());
  // Compares only the prefix, which names the kind of error and the step; the rest is the cause
  // the transcription reported.
  EXPECT_TRUE(outcome.error().display().starts_with("config: transcribe: ")) << outcome.error().display();
  EXPECT_EQ(failed, std::vector<std::string>{"s2"});
  EXPECT_EQ(library_kinds(*events), (std::vector<std::string>{R"({"kind":"updated","session_id":"s2"})"}));
  const auto status = read_finalize_status_file(profile.sessions() / "s2");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stage, "error");
  EXPECT_FLOAT_EQ(status->progress, 0.15f);
  // The status file carries the same text the caller got, so a reader of the file and the caller
  // learn the same cause.
  EXPECT_EQ(status->message, outcome.error().display());
  // The slot is free again: a second try claims it.
  EXPECT_FALSE(is_finalize_running("s2"));
}

// Plants a status with the old time 5, claims the slot with a short interval and watches whether
// that time moves. A live stage must be refreshed, a final one must stay as it was.
TEST(FinalizeLauncher, TheKeepaliveRefreshesALiveStageAndLeavesAFinalOne) {
  test::TestProfile profile(false);
  const auto folder = transcribed_session(profile, "s3");
  // Writes the file directly, so the time stays exactly 5. A failed ASSERT leaves only this
  // lambda, which gtest permits because it returns void.
  const auto write_old = [&](std::string_view stage) {
    write_finalize_recovery(folder, {});  // unrelated file, must stay
    FinalizeStatus old{std::string(stage), 0.6f, std::string("kept"), 5};
    ASSERT_TRUE(sealfile::write_session_file(folder / FINALIZE_STATUS_FILE, json::write(old).value()));
  };
  // Polls for up to 200 times 10 ms, about two seconds, and then asks once more, so a slow machine
  // gets time and a fast one does not wait.
  const auto wait_for = [&](auto done) {
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };

  write_old("deduping");
  {
    // The guard owns the slot until the end of this block, and the 20 ms interval lets a refresh
    // happen within the test.
    auto guard = claim_finalize_run(folder, "s3", std::chrono::milliseconds(20));
    ASSERT_TRUE(guard);
    // A refused claim must not disturb the holder: the refresh awaited next still comes from the
    // first guard.
    EXPECT_FALSE(claim_finalize_run(folder, "s3", std::chrono::milliseconds(20)));
    EXPECT_TRUE(wait_for([&] { return read_finalize_status_file(folder)->updated_at_unix > 5; }));
    const auto status = read_finalize_status_file(folder);
    EXPECT_EQ(status->stage, "deduping");
    EXPECT_EQ(status->message, "kept");
  }
  write_old("awaiting-labels");
  {
    auto guard = claim_finalize_run(folder, "s3", std::chrono::milliseconds(20));
    ASSERT_TRUE(guard);
    // That nothing happens cannot be polled for, so the test sleeps through about seven intervals
    // of 20 ms, enough for a wrong refresh to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(read_finalize_status_file(folder)->updated_at_unix, 5u);
  }
  EXPECT_FALSE(is_finalize_running("s3"));
}

TEST(FinalizeLauncher, ARunPausesAtTheLabelGateAndTheResumeFinishesIt) {
  test::TestProfile profile(false);
  const auto folder = transcribed_session(profile, "s4");
  auto app = std::make_shared<FinalizeApp>();
  app->context = profile.context();
  // Reporting clusters 0 and 2 as unlabeled is what makes the run stop at the gate; the hook stays
  // in place for the resume below.
  app->context.services.unlabeled_clusters = [](std::string_view) -> FinalizeResult<std::vector<std::uint32_t>> {
    return std::vector<std::uint32_t>{0, 2};
  };
  auto events = std::make_shared<test::RecordedEvents>();
  app->events = events;

  const auto paused = finalize_and_summarize(*app, request_for("s4"));
  ASSERT_TRUE(paused.has_value()) << paused.error().display();
  ASSERT_TRUE(std::holds_alternative<FinalizeNeedsLabels>(*paused));
  EXPECT_EQ(std::get<FinalizeNeedsLabels>(*paused).clusters, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(serialize_finalize_outcome(*paused).value(), R"({"status":"needs_labels","clusters":[0,2]})");
  const auto status = read_finalize_status_file(folder);
  EXPECT_EQ(status->stage, "awaiting-labels");
  // The message holds the waiting clusters as JSON text, the same list the outcome carries.
  EXPECT_EQ(status->message, "[0,2]");
  EXPECT_FALSE(test::read_manifest(folder).finalized_at_unix_seconds.has_value());
  EXPECT_EQ(library_kinds(*events), (std::vector<std::string>{R"({"kind":"updated","session_id":"s4"})"}));

  // A resume claims no running-finalize slot while its tail runs.
  std::optional<bool> running_during_resume;
  // Installed only after the pause. The optional starts empty, so the check below also fails if
  // the resume never reaches the summarizer, not only if a slot is claimed.
  app->context.services.summarize = [&](const AiRequest&) -> FinalizeResult<json::Value> {
    running_during_resume = is_finalize_running("s4");
    return json::Value("a summary");
  };
  SilentProgressSink sink;
  // The last value, true, skips the label gate. The hook still reports clusters 0 and 2, so the
  // gate would otherwise have reason to pause again.
  const auto resumed = resume_finalize(app->context, {"s4", std::nullopt, std::nullopt, true}, sink);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().display();
  EXPECT_TRUE(std::holds_alternative<FinalizeCompleted>(*resumed));
  EXPECT_EQ(running_during_resume, std::optional<bool>(false));
  EXPECT_EQ(read_finalize_status_file(folder)->stage, "done");
  EXPECT_TRUE(test::read_manifest(folder).finalized_at_unix_seconds.has_value());
  // Without a diarizer the transcript keeps no speakers, and the manifest
  // says diarization could not run.
  EXPECT_TRUE(test::read_manifest(folder).diarization_unavailable);
}

}  // namespace
}  // namespace tavik::finalize
