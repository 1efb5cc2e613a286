// The set-up hook's own steps: the model folders of the resource folder and
// what waits for the missing ones,
// the onboarding marker of older installations, the device-change burst
// forwarder, the page's microphone grant, and the shell's event emitters.

#include "tavik/shell/setup_hook.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_command_fixture.h"
#include "tavik/commands/first_run.h"
#include "tavik/commands/status_records.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/shell/app.h"
#include "tavik/shell/shell_listeners.h"
#include "tavik/shell/shell_tasks.h"

namespace tavik::shell {
namespace {

using testing::write_file;
using namespace std::chrono_literals;

// Groups the steps that need a home folder, a profile, environment variables or the fixture's log.
// The plain tests further down need none of these.
class SetupSteps : public testing::AppCommandTest {};

TEST_F(SetupSteps, ModelFoldersOfTheResourceFolderReplaceTheEnvironmentsOnes) {
  const auto resources = m_home / "resources";
  std::filesystem::create_directories(resources / "models" / "whisper");
  std::filesystem::create_directories(m_home / "elsewhere" / "nemotron");
  std::filesystem::create_directories(resources / "models");
  // The link sits where a model folder is expected and points outside the resource folder, so the
  // path in the variable shows whether the link or its target was used.
  std::filesystem::create_directory_symlink(m_home / "elsewhere" / "nemotron", resources / "models" / "nemotron");
  write_file(resources / "models" / "embeddings", "a plain file");
  // The whisper value must be overwritten and the embeddings value kept. The other variables are
  // removed so that settings of the computer running the test cannot change the result.
  m_env.set("TAVIK_WHISPER_MODEL_DIR", "/from/the/environment");
  m_env.set("TAVIK_EMBED_DIR", "/kept");
  m_env.unset("TAVIK_VOICEPRINT_DIR");
  m_env.unset("TAVIK_NEMOTRON_MODEL_DIR");
  m_env.unset("TAVIK_NEMOTRON3_DIAR_DIR");

  apply_model_folders(resources);
  EXPECT_EQ(std::string(std::getenv("TAVIK_WHISPER_MODEL_DIR")), (resources / "models" / "whisper").string());
  EXPECT_EQ(std::string(std::getenv("TAVIK_NEMOTRON_MODEL_DIR")), (resources / "models" / "nemotron").string())
      << "a link to a folder counts, with the link's path";
  EXPECT_EQ(std::string(std::getenv("TAVIK_EMBED_DIR")), "/kept") << "a plain file is no model folder";
  // No such folder exists among the resources, so the variable stays unset and is not filled with
  // a path that leads nowhere.
  EXPECT_EQ(std::getenv("TAVIK_VOICEPRINT_DIR"), nullptr);
  std::vector<std::string> lines;
  for (const auto& record : m_log.records()) lines.push_back(record.message);
  // One line for each variable that was set, whisper before nemotron. Comparing the full list also
  // shows that the kept and the absent folders are passed over silently.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"TAVIK_WHISPER_MODEL_DIR: " + (resources / "models" / "whisper").string(),
                                      "TAVIK_NEMOTRON_MODEL_DIR: " + (resources / "models" / "nemotron").string()}));
}

// The marker needs both a bootstrap file and a vault that is a regular file. The two cases that
// must not write it come first, because a marker already written would make them read as complete.
TEST_F(SetupSteps, TheOnboardingMarkerIsWrittenOnlyForAnOlderInstallation) {
  write_file(m_profile / "keys.vault.json", "vault");
  backfill_onboarding_marker(m_profile.path());
  EXPECT_FALSE(commands::onboarding_complete()) << "no bootstrap file: a fresh installation";

  ASSERT_TRUE(foundation::write_bootstrap(m_profile.path()).has_value());
  // The file has to go first, as a folder cannot be created at a path a file still holds.
  std::filesystem::remove(m_profile / "keys.vault.json");
  std::filesystem::create_directories(m_profile / "keys.vault.json");
  backfill_onboarding_marker(m_profile.path());
  EXPECT_FALSE(commands::onboarding_complete()) << "a folder is no vault";

  std::filesystem::remove(m_profile / "keys.vault.json");
  write_file(m_profile / "keys.vault.json", "vault");
  backfill_onboarding_marker(m_profile.path());
  EXPECT_TRUE(commands::onboarding_complete());
}

TEST_F(SetupSteps, AStartWithoutTheModelsSaysWhichFeaturesWaitForWhichCommand) {
  m_env.set("TAVIK_VOICEPRINT_DIR", (m_home / "voices").string());
  m_env.set("TAVIK_EMBED_DIR", (m_home / "sentences").string());
  // Only one of the speaker files is there. The warning must name the absent one,
  // `segmentation-3.0.onnx`, with its full path.
  write_file(m_home / "voices" / "model.onnx", "x");
  std::filesystem::create_directories(m_home / "sentences");
  // The link's relative target is its own name, so it points to itself and opening it fails with
  // too many levels of links. The file is present but cannot be read, which is reported as
  // "unreadable" with a reason, not as "missing".
  std::filesystem::create_symlink("tokenizer.json", m_home / "sentences" / "tokenizer.json");
  write_file(m_home / "sentences" / "model.onnx", "x");
  // Each call captures its own log, so the second call starts from an empty list and does not see
  // the first call's warnings again.
  const auto warnings = [] {
    const tavik::testing::CapturedLog log(base::LogLevel::Info);
    log_waiting_models();
    std::vector<std::string> lines;
    for (const auto& record : log.records()) {
      if (record.target == "tavik_app") lines.push_back(std::string(base::log_level_name(record.level)) + " " + record.message);
    }
    return lines;
  };
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "WARN speaker models missing: " + (m_home / "voices" / "segmentation-3.0.onnx").string() +
                    "; speaker groups, voice names and live speaker names wait for scripts/download-voiceprints.sh",
                "WARN sentence-embedding model unreadable: " + (m_home / "sentences" / "tokenizer.json").string() +
                    " (" + std::make_error_code(std::errc::too_many_symbolic_link_levels).message() +
                    "); library questions, search by meaning and the MCP meeting search wait for "
                    "scripts/download-embeddings.sh"}));

  write_file(m_home / "voices" / "segmentation-3.0.onnx", "x");
  // The link must be removed before the write, because opening it for writing would run into the
  // same loop.
  std::filesystem::remove(m_home / "sentences" / "tokenizer.json");
  write_file(m_home / "sentences" / "tokenizer.json", "{}");
  // One-letter files are enough to silence the warnings: the check looks at whether the files can
  // be read, not at what they hold.
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST(TopologyForwarder, ABurstOfDeviceChangesGivesOneAnnouncement) {
  auto [sender, receiver] = audio_engine::make_device_event_channel();
  std::atomic<int> announced{0};
  // The forwarder gets 300 ms as its time for a burst. Announcements are counted in an atomic
  // because this thread raises the count while the test reads it.
  std::jthread forwarder([&receiver, &announced](std::stop_token stop) {
    forward_topology_changes(
        receiver, [&] { ++announced; }, stop, 300ms);
  });
  using audio_engine::DeviceKey;
  namespace ev = audio_engine::device_events;
  // Volume and default changes outside a burst announce nothing.
  sender.send(ev::VolumeChanged{DeviceKey{"mic"}, 0.5f, false});
  sender.send(ev::DefaultInputChanged{DeviceKey{"mic"}});
  sender.send(ev::DeviceAdded{DeviceKey{"usb"}, audio_engine::SourceKind::Mic});
  // 100 ms is well within the 300 ms, so the removal joins the burst that the added device opened.
  std::this_thread::sleep_for(100ms);
  sender.send(ev::DeviceRemoved{DeviceKey{"usb"}});
  sender.send(ev::VolumeChanged{DeviceKey{"mic"}, 0.7f, false});
  // Waits for the first announcement instead of sleeping for a fixed time; the five seconds only
  // keep a broken forwarder from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (announced.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(announced.load(), 1);
  // A later change opens a new burst; closing the channel ends the thread.
  sender.send(ev::DeviceAdded{DeviceKey{"usb2"}, audio_engine::SourceKind::Mic});
  // Dropping the sender closes the channel while the second burst may still be open. That burst
  // must still be announced, so the final count is 2.
  sender = {};
  // Joined before the count is read, or the last announcement might still be on its way.
  forwarder.join();
  EXPECT_EQ(announced.load(), 2);
}

TEST(MicrophoneGrant, OnlyTheAppsOwnOriginGetsTheMicrophone) {
  constexpr std::string_view ORIGIN = "tavik://app";
  // After the origin the address may end or go on with a slash, a question mark or a hash.
  for (std::string_view uri : {"tavik://app", "tavik://app/index.html", "tavik://app?x=1", "tavik://app#live"}) {
    EXPECT_TRUE(grants_microphone(uri, ORIGIN)) << uri;
  }
  // The first two begin with the same characters as the origin, so a bare prefix comparison would
  // let them through. The third contains the origin further in, and the empty one has none.
  for (std::string_view uri : {"tavik://apps/index.html", "tavik://app.evil.test/", "https://tavik://app/", ""}) {
    EXPECT_FALSE(grants_microphone(uri, ORIGIN)) << uri;
  }
}

TEST(VaultSetup, TheMachineModeUnlockAndTheWaitForTheUnlockAreLoggedInTheirWords) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  // The three results are an unlock, nothing to unlock, and a failure. The middle one must log
  // nothing, which is why only two of the three lines below come from these calls.
  unlock_machine_vault_at_start([] { return std::expected<bool, foundation::AppError>(true); });
  unlock_machine_vault_at_start([] { return std::expected<bool, foundation::AppError>(false); });
  unlock_machine_vault_at_start([] {
    return std::expected<bool, foundation::AppError>(std::unexpected(foundation::AppError::config("no machine key")));
  });
  int started = 0;
  // With an open vault the services start at once and without a log line. Otherwise the callback
  // is not run and the wait is logged.
  start_vault_services_when_open(true, [&] { ++started; });
  start_vault_services_when_open(false, [&] { ++started; });
  EXPECT_EQ(started, 1);
  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    if (record.target == "tavik_app") lines.push_back(std::string(base::log_level_name(record.level)) + " " + record.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO vault: auto-unlocked (machine mode)",
                                             "WARN vault: machine-mode auto-unlock failed: config: no machine key",
                                             "INFO waiting for the vault to be unlocked"}));
}

TEST(ShellEmitters, EventNamesAreCheckedAndProgressHasItsShape) {
  EventHub hub;
  std::vector<std::string> seen;
  hub.set_page_sink([&](std::optional<std::string>, std::string event, std::string payload) {
    seen.push_back(event + " " + payload);
  });
  // The space makes the name invalid, so an error is returned and nothing reaches the page: `seen`
  // below has no entry for it.
  EXPECT_FALSE(emit_named_event(hub, "hotkey started", "x").has_value());
  // Text is sent as a JSON string with its quotes escaped, and no text is sent as null, so the
  // payload is valid JSON in both cases.
  EXPECT_TRUE(emit_named_event(hub, "hotkey:start-failed", "Another app \"uses\" it").has_value());
  EXPECT_TRUE(emit_named_event(hub, "hotkey:no-mic", std::nullopt).has_value());
  emit_session_progress(hub, "2026-01-01_10-00-00", StageProgress{"transcribe", 0.25f, std::nullopt});
  // The dot in the session id would end up in the event's name, where it is not allowed. The
  // progress is dropped, and the caller gets no result to check.
  emit_session_progress(hub, "has.dot", StageProgress{"x", 1.0f, "never sent"});
  EXPECT_EQ(
      seen,
      (std::vector<std::string>{
          R"(hotkey:start-failed "Another app \"uses\" it")",
          R"(hotkey:no-mic null)",
          R"(tavik://session/2026-01-01_10-00-00/progress {"stage":"transcribe","progress":0.25,"message":null})"}));
}

// Only a finished meeting runs workflows; anything else on "library:changed"
// is no work, and a payload that does not read is dropped without a word.
TEST(LibraryListener, RunsWorkflowsOnlyForAFinalizedSession) {
  struct Case {
    std::string payload;
    std::vector<std::string> runs;
  };
  // Both members must be there, and `session_id` must be a string: 7 is dropped like an absent
  // one. An additional member does no harm. The last two payloads are valid JSON but not objects
  // and must be passed over too.
  const std::vector<Case> cases = {
      {R"({"kind":"finalized","session_id":"2026-01-01_10-00-00"})", {"2026-01-01_10-00-00"}},
      {R"({"kind":"finalized","session_id":"s1","extra":true})", {"s1"}},
      {R"({"kind":"added","session_id":"s1"})", {}},
      {R"({"kind":"updated","session_id":"s1"})", {}},
      {R"({"kind":"deleted","session_id":"s1"})", {}},
      {R"({"kind":"finalized"})", {}},
      {R"({"session_id":"s1"})", {}},
      {R"({"kind":"finalized","session_id":7})", {}},
      {R"("finalized")", {}},
      {"null", {}},
  };
  for (const Case& c : cases) {
    ::tavik::testing::CapturedLog log;
    std::vector<std::string> runs;
    on_library_changed(json::parse(c.payload).value(), [&runs](const std::string& session_id) {
      runs.push_back(session_id);
      return std::expected<void, std::string>();
    });
    EXPECT_EQ(runs, c.runs) << c.payload;
    // The log is captured anew for each case, so a line can be traced to its payload.
    EXPECT_TRUE(log.records().empty()) << c.payload;
  }
}

TEST(LibraryListener, ASnapshotThatCannotBeBuiltIsLoggedWithItsSession) {
  ::tavik::testing::CapturedLog log;
  on_library_changed(json::parse(R"({"kind":"finalized","session_id":"s9"})").value(),
                     [](const std::string&) -> std::expected<void, std::string> {
                       // The listener returns nothing to its caller, so the log is the one place
                       // where this reason can appear, together with the session's id.
                       return std::unexpected(std::string("manifest unreadable"));
                     });
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::LogLevel::Warn);
  EXPECT_EQ(records[0].target, "tavik_app");
  EXPECT_EQ(records[0].message, "workflow snapshot (finalized s9): manifest unreadable");
}

TEST(ApplicationRestart, IsAskedOnceAndEndsTheLoop) {
  {
    // The inner block destroys the application before the main loop is turned below, which is the
    // situation the end of the test is about.
    Application app{AppOptions{}};
    EXPECT_EQ(app.take_restart(), std::nullopt);
    int ran = 0;
    app.request_restart([&] { ++ran; });
    // Taking the restart also removes it, so a second take finds nothing and the action cannot be
    // started twice.
    auto restart = app.take_restart();
    ASSERT_TRUE(restart.has_value());
    (*restart)();
    // Exactly one run: asking for the restart does not run the action itself, or the count would
    // be 2 here.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(app.take_restart(), std::nullopt);
  }
  // The loop's end it queued outlives the application and is dropped: a
  // later turn of the main loop must not reach the gone application.
  int turns = 0;
  while (g_main_context_iteration(nullptr, FALSE)) ++turns;
  // `g_main_context_iteration` does not block when given FALSE and reports whether it dispatched
  // anything, so the loop above ends once the queue is empty. At least one turn shows that the
  // queued end really was still there to be dropped.
  EXPECT_GE(turns, 1);
}

}  // namespace
}  // namespace tavik::shell
