// The finalize commands at the recording boundary, through the dispatcher.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "../../shell/tests/fake_page.h"
#include "session_folder_fixture.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_stamp.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/recording_control/finalize_commands.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/shell/recording_handlers.h"

namespace tavik::recording_control {
namespace {

using foundation::AppError;

// Builds the exact text the page gets for a failed command, so tests compare whole answers.
std::string err(AppError error) { return "{\"err\":" + foundation::serialize_app_error(std::move(error)) + "}"; }

// Sends commands through a real Dispatcher with the recording commands registered, and supplies
// the finalize work as hooks. Answers are read from a fake page and events from a list, so a test
// sees what the page would see. Call make_commands before call, as it creates the dispatcher.
class FinalizeBoundary : public fixtures::SessionFolders {
 protected:
  void make_commands(FinalizeHooks hooks) {
    // Tasks run at once on the calling thread, so the answer is already on the page when handle
    // returns and call need not wait.
    m_dispatcher = std::make_unique<shell::Dispatcher>([](std::function<void()> task) { task(); });
    auto host = std::make_shared<shell::RecordingCommandHost>();
    host->finalize = std::make_shared<FinalizeCommands>(
        m_state,
        [this](std::string_view event, std::string payload) {
          // Stores name and payload as one string with a space between, the form the tests compare
          // against.
          std::lock_guard lock(m_mutex);
          m_events.push_back(std::string(event) + " " + payload);
        },
        std::move(hooks));
    shell::register_recording_commands(*m_dispatcher, host);
  }

  std::string call(std::string_view name, std::string_view args) {
    auto page = std::make_shared<shell::testing::FakePage>();
    // The args must be valid JSON, because the parse result is used without a check. Each call
    // gets a new page, so answers of earlier calls cannot mix in.
    m_dispatcher->handle(shell::Call{std::string(name), *json::read<json::Value>(args), "main", page});
    const auto answers = page->answers();
    // A command must answer exactly once. None or two give a text such as "answered 0 times",
    // which fails the comparison and shows the count.
    return answers.size() == 1 ? answers[0] : "answered " + std::to_string(answers.size()) + " times";
  }

  // The application's stamp: the finalize pipeline's own, over this
  // profile, with a record of every wait for live speaker naming.
  FinalizeHooks stamping_hooks() {
    FinalizeHooks hooks;
    finalize::FinalizeContext context;
    context.profile_dir = m_profile.path();
    // Keeps its own copy of the profile path, so it does not depend on the local context.
    context.session_dir_of = [profile = m_profile.path()](std::string_view id) {
      return foundation::session_dir(profile, id);
    };
    // Notes the session and returns at once, so the tests do not spend the time limit waiting.
    context.await_live_names = [this](std::string_view id, std::chrono::seconds) {
      std::lock_guard lock(m_mutex);
      m_live_name_waits.emplace_back(id);
    };
    // Captures the context by value: it is a local of this function, and the hook runs long after
    // the function has returned.
    hooks.mark_complete = [context](std::string_view id) { finalize::mark_session_complete(context, id); };
    return hooks;
  }

  std::vector<std::string> take_events() {
    std::lock_guard lock(m_mutex);
    // Hands over the events and leaves the list empty, so each check covers only what was sent
    // since the previous one.
    return std::exchange(m_events, {});
  }

  std::unique_ptr<shell::Dispatcher> m_dispatcher;
  // Guards the two lists below where the callbacks append to them and where take_events empties
  // the first.
  std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::vector<std::string> m_live_name_waits;
};

TEST_F(FinalizeBoundary, MarkSessionCompleteStampsTheManifestAndAlwaysTellsTheLibrary) {
  make_commands(stamping_hooks());
  const auto folder = recorded_session("tavik-1700000000");
  EXPECT_EQ(call("mark_session_complete", R"({"sessionId":"tavik-1700000000"})"), R"({"ok":null})");
  // Reads the manifest back from disk, because the answer alone is the same when nothing was
  // stamped.
  auto session = session_store::read_manifest(folder);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_TRUE(session->manifest.finalized_at_unix_seconds.has_value());
  ASSERT_EQ(session->manifest.recording_segments.size(), 1u);
  EXPECT_TRUE(session->manifest.recording_segments[0].stopped_at_unix_seconds.has_value());
  EXPECT_EQ(take_events(),
            std::vector<std::string>{R"(library:changed {"kind":"finalized","session_id":"tavik-1700000000"})"});
  // Stamping one session asks for its live speaker names once.
  EXPECT_EQ(m_live_name_waits, std::vector<std::string>{"tavik-1700000000"});

  // No folder, or a manifest that does not read: nothing is stamped, and
  // the command still succeeds and sends "finalized".
  EXPECT_EQ(call("mark_session_complete", R"({"sessionId":"tavik-missing"})"), R"({"ok":null})");
  // The folder exists here, unlike in the case before, so the failure comes from reading the
  // manifest and not from finding it.
  std::filesystem::create_directories(m_profile.sessions() / "tavik-broken");
  std::ofstream(m_profile.sessions() / "tavik-broken" / "manifest.json") << "{not json";
  EXPECT_EQ(call("mark_session_complete", R"({"sessionId":"tavik-broken"})"), R"({"ok":null})");
  // Both events are there, in the order of the calls: the library is told even when the stamp
  // could not be written.
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{R"(library:changed {"kind":"finalized","session_id":"tavik-missing"})",
                                      R"(library:changed {"kind":"finalized","session_id":"tavik-broken"})"}));
}

// Four outcomes of the same request. Completed sends "finalized", waiting for labels sends
// nothing, an error sends "updated" and starts the failure workflow, and an exception gives an
// error answer without an event.
TEST_F(FinalizeBoundary, ResumeAnswersTheOutcomeAndTellsTheLibraryByOutcome) {
  std::vector<std::string> failed_workflows;
  int run = 0;
  FinalizeHooks hooks;
  hooks.resume = [&](const json::Value& request) -> std::expected<FinalizeAnswer, AppError> {
    EXPECT_EQ(request.find("session_id")->as_string(), "s1");
    // The outcome depends on how many resumes came before, so the calls below must keep their
    // order. An extra call in between would shift each later answer by one.
    switch (run++) {
      // The answer text goes to the page unchanged. The flag beside it goes with the event: true
      // here is followed by "finalized", false in the next case by none.
      case 0: return FinalizeAnswer{R"({"status":"completed","summary":null})", true};
      case 1: return FinalizeAnswer{R"({"status":"needs_labels","clusters":[2,5]})", false};
      case 2: return std::unexpected(AppError::transcript("no speech"));
      default: throw std::runtime_error("boom");
    }
  };
  // Collects the sessions whose failure workflow was started. It refers to a local of the test,
  // which outlives the calls.
  hooks.finalize_failed = [&](std::string_view id) { failed_workflows.emplace_back(id); };
  make_commands(std::move(hooks));
  const char* req = R"({"req":{"session_id":"s1","skip_label_gate":true}})";

  EXPECT_EQ(call("recording_resume_finalize", req), R"({"ok":{"status":"completed","summary":null}})");
  EXPECT_EQ(take_events(), std::vector<std::string>{R"(library:changed {"kind":"finalized","session_id":"s1"})"});
  EXPECT_EQ(call("recording_resume_finalize", req), R"({"ok":{"status":"needs_labels","clusters":[2,5]}})");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(call("recording_resume_finalize", req), err(AppError::transcript("no speech")));
  EXPECT_EQ(take_events(), std::vector<std::string>{R"(library:changed {"kind":"updated","session_id":"s1"})"});
  // Three resumes have run by now and only the one that returned an error is listed; needing
  // labels is not a failure.
  EXPECT_EQ(failed_workflows, std::vector<std::string>{"s1"});
  // The exception is caught before it reaches the dispatcher's caller. The page gets a general
  // provider error, and the text "boom" is not passed on.
  EXPECT_EQ(call("recording_resume_finalize", req), err(AppError::provider("os thread panicked")));
  EXPECT_TRUE(take_events().empty());
  // Refused while the arguments are read. Had the hook run, this fifth call would have thrown and
  // given the provider error instead.
  EXPECT_EQ(call("recording_resume_finalize", R"({"req":{"skip_label_gate":true}})"),
            R"({"err":"invalid args `req` for command `recording_resume_finalize`: missing field `session_id`"})");
}

TEST_F(FinalizeBoundary, StatusAndRepairReachTheSessionFolderInsideTheSessionsFolder) {
  std::vector<std::filesystem::path> asked;
  FinalizeHooks hooks;
  // Keeps each folder it is asked for, so the test can check the path made from an id as well as
  // the answer. Folders not named "s1" have no status.
  hooks.read_status = [&](const std::filesystem::path& folder) -> std::optional<std::string> {
    asked.push_back(folder);
    if (folder.filename() == "s1") return std::string(R"({"stage":"done","progress":1.0,"updated_at_unix":7})");
    return std::nullopt;
  };
  hooks.repair = [](std::string_view id) -> std::expected<std::uint32_t, AppError> {
    if (id == "crash") throw std::runtime_error("boom");
    return 2;
  };
  make_commands(std::move(hooks));
  EXPECT_EQ(call("read_finalize_status", R"({"sessionId":"s1"})"),
            R"({"ok":{"stage":"done","progress":1.0,"updated_at_unix":7}})");
  // The hook is asked for this id too, but with a folder directly under the sessions folder. It is
  // not named "s1", so the answer is null.
  EXPECT_EQ(call("read_finalize_status", R"({"sessionId":"../../etc"})"), R"({"ok":null})");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], m_profile.sessions() / "s1");
  EXPECT_EQ(asked[1].parent_path(), m_profile.sessions()) << "an id never leaves the sessions folder";
  EXPECT_EQ(call("repair_session", R"({"sessionId":"s1"})"), R"({"ok":2})");
  // An exception from a repair gives the same provider error as one from a resume.
  EXPECT_EQ(call("repair_session", R"({"sessionId":"crash"})"), err(AppError::provider("os thread panicked")));
}

// No read_status hook is set here, so the command reads the status that the finalize pipeline
// itself writes into the session folder.
TEST_F(FinalizeBoundary, TheStatusIsTheFinalizesOwnAndAStaleStageOfAStampedSessionReadsAsDone) {
  make_commands(stamping_hooks());
  const auto folder = recorded_session("tavik-1700000001");
  // A session that has no status yet answers null, not an error.
  EXPECT_EQ(call("read_finalize_status", R"({"sessionId":"tavik-1700000001"})"), R"({"ok":null})");
  finalize::write_finalize_status_file(folder, "compressing", 0.9F, std::nullopt);
  const std::string running = call("read_finalize_status", R"({"sessionId":"tavik-1700000001"})");
  EXPECT_NE(running.find(R"("stage":"compressing")"), std::string::npos) << running;
  EXPECT_EQ(running.find("message"), std::string::npos) << "no message, no key";
  EXPECT_EQ(call("mark_session_complete", R"({"sessionId":"tavik-1700000001"})"), R"({"ok":null})");
  const std::string done = call("read_finalize_status", R"({"sessionId":"tavik-1700000001"})");
  // The last status this test wrote was "compressing" at 0.9. After the stamp the page must see
  // "done" at 1.0, or a finished session would look as if it were still being worked on.
  EXPECT_NE(done.find(R"("stage":"done","progress":1.0)"), std::string::npos) << done;
}

// A hook left empty takes its command away: the page gets the "not found" answer instead of a call
// into an empty function.
TEST_F(FinalizeBoundary, CommandsWithoutTheirFinalizeWorkAreNotOffered) {
  make_commands({});
  EXPECT_EQ(call("recording_resume_finalize", R"({"req":{"session_id":"s1"}})"),
            R"({"err":"Command recording_resume_finalize not found"})");
  EXPECT_EQ(call("repair_session", R"({"sessionId":"s1"})"), R"({"err":"Command repair_session not found"})");
  // The stamp is the finalize pipeline's: without it the command has no body.
  EXPECT_EQ(call("mark_session_complete", R"({"sessionId":"s1"})"),
            R"({"err":"Command mark_session_complete not found"})");
}

// An error from resume normally starts the failure workflow, as for "no speech" above. This one
// only says that the session is still being processed, so treating it as a failure would be wrong
// while other work is running.
TEST_F(FinalizeBoundary, AResumeRefusedWhileTheSessionIsBusyStartsNoFailureWorkflow) {
  std::vector<std::string> failed_workflows;
  FinalizeHooks hooks;
  hooks.resume = [](const json::Value&) -> std::expected<FinalizeAnswer, AppError> {
    return std::unexpected(AppError::config(std::string(finalize::STILL_PROCESSING)));
  };
  hooks.finalize_failed = [&](std::string_view id) { failed_workflows.emplace_back(id); };
  make_commands(std::move(hooks));
  // The page still gets the refusal as an error; only the failure workflow is left out.
  EXPECT_EQ(call("recording_resume_finalize", R"({"req":{"session_id":"s1","skip_label_gate":true}})"),
            err(AppError::config(std::string(finalize::STILL_PROCESSING))));
  EXPECT_TRUE(failed_workflows.empty());
}

}  // namespace
}  // namespace tavik::recording_control
