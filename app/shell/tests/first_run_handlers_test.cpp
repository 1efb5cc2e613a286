// The first-run commands through the dispatcher: terms, consent and the
// onboarding marker in the per-user configuration folder, the onboarding
// plan and its application.

#include <gtest/gtest.h>

#include <condition_variable>

#include "app_command_fixture.h"
#include "tavik/commands/first_run.h"
#include "tavik/foundation/settings_store.h"

namespace tavik::shell {
namespace {

using testing::err;
using testing::slurp;
using testing::write_file;

class FirstRunCommands : public testing::AppCommandTest {};

TEST_F(FirstRunCommands, AcceptingTheTermsWritesTheCurrentVersionsAndTheTime) {
  EXPECT_EQ(call("eula_status"), R"({"ok":false})");
  // Taken in whole seconds before the call, so the stored time cannot be smaller even when both
  // fall in the same second.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(call("accept_eula"), R"({"ok":null})");
  EXPECT_EQ(call("eula_status"), R"({"ok":true})");
  const std::string text = slurp(config_dir() / "eula.json");
  // The layout is compared as well as the values: two spaces of indent, this member order, and no
  // newline at the end.
  EXPECT_TRUE(text.starts_with("{\n  \"tos_version\": 1,\n  \"privacy_version\": 1,\n  \"accepted_at_unix_seconds\": "))
      << text;
  EXPECT_TRUE(text.ends_with("\n}")) << "no line break after the closing brace";
  // The last space in the file stands before the time, because that member is written last; stoll
  // then stops at the line break before the brace.
  const auto at = std::stoll(text.substr(text.rfind(' ') + 1));
  EXPECT_GE(at, before);
  EXPECT_LE(at, before + 5);

  EXPECT_EQ(call("consent_status"), R"({"ok":false})");
  EXPECT_EQ(call("accept_consent"), R"({"ok":null})");
  EXPECT_EQ(call("consent_status"), R"({"ok":true})");
  EXPECT_TRUE(
      slurp(config_dir() / "consent.json").starts_with("{\n  \"version\": 1,\n  \"accepted_at_unix_seconds\": "));
}

// One stored record and whether it counts as an acceptance. The file name also decides which
// status command is asked.
struct RecordCase {
  std::string name;
  std::string file;
  std::string text;
  bool accepted;
};

class StoredAcceptances : public FirstRunCommands, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(StoredAcceptances, CountOnlyWhenTheRecordReadsWithCurrentVersions) {
  // The record is put in place without accept_eula or accept_consent, so the status depends on
  // reading the file alone. A record that does not read is answered with false and not with an
  // error.
  write_file(config_dir() / GetParam().file, GetParam().text);
  const std::string command = GetParam().file == "eula.json" ? "eula_status" : "consent_status";
  EXPECT_EQ(call(command), GetParam().accepted ? R"({"ok":true})" : R"({"ok":false})");
}

// A version counts when it is at least the current one: 0 fails, 2 passes against 1. Unknown
// members are ignored and the array form is read in member order, but a repeated member, a missing
// time, 1.0, -1, 4294967296 (one above the largest u32), text after the object and a leading byte
// order mark each make the record unreadable. The time itself may be negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredAcceptances,
    ::testing::Values(
        RecordCase{"Current", "eula.json", R"({"tos_version":1,"privacy_version":1,"accepted_at_unix_seconds":5})",
                   true},
        RecordCase{"OldTerms", "eula.json", R"({"tos_version":0,"privacy_version":1,"accepted_at_unix_seconds":5})",
                   false},
        RecordCase{"NewerTerms", "eula.json", R"({"tos_version":2,"privacy_version":1,"accepted_at_unix_seconds":5})",
                   true},
        RecordCase{"NoTime", "eula.json", R"({"tos_version":1,"privacy_version":1})", false},
        RecordCase{"UnknownMember", "eula.json",
                   R"({"tos_version":1,"privacy_version":1,"accepted_at_unix_seconds":5,"by":"me"})", true},
        RecordCase{"ArrayForm", "eula.json", "[1, 1, 5]", true},
        RecordCase{"Twice", "eula.json",
                   R"({"tos_version":1,"tos_version":1,"privacy_version":1,"accepted_at_unix_seconds":5})", false},
        RecordCase{"Fraction", "eula.json", R"({"tos_version":1.0,"privacy_version":1,"accepted_at_unix_seconds":5})",
                   false},
        RecordCase{"Negative", "eula.json", R"({"tos_version":-1,"privacy_version":1,"accepted_at_unix_seconds":5})",
                   false},
        RecordCase{"TooLarge", "eula.json",
                   R"({"tos_version":4294967296,"privacy_version":1,"accepted_at_unix_seconds":5})", false},
        RecordCase{"TrailingText", "eula.json",
                   R"({"tos_version":1,"privacy_version":1,"accepted_at_unix_seconds":5} x)", false},
        RecordCase{"ByteOrderMark", "eula.json",
                   "\xEF\xBB\xBF{\"tos_version\":1,\"privacy_version\":1,\"accepted_at_unix_seconds\":5}", false},
        RecordCase{"ConsentZero", "consent.json", R"({"version":0,"accepted_at_unix_seconds":5})", false},
        RecordCase{"ConsentBeforeNineteenSeventy", "consent.json", R"({"version":1,"accepted_at_unix_seconds":-86400})",
                   true}),
    [](const auto& info) { return info.param.name; });

TEST_F(FirstRunCommands, TheOnboardingMarkerIsWrittenOnceAndAnyEntryCounts) {
  EXPECT_FALSE(commands::onboarding_complete());
  EXPECT_EQ(call("onboarding_finish"), R"({"ok":null})");
  EXPECT_EQ(slurp(config_dir() / "onboarding_complete"), "1");
  EXPECT_TRUE(commands::onboarding_complete());
  // Different content shows whether a second finish rewrites the marker: it must still read "kept"
  // afterwards.
  write_file(config_dir() / "onboarding_complete", "kept");
  EXPECT_EQ(call("onboarding_finish"), R"({"ok":null})");
  EXPECT_EQ(slurp(config_dir() / "onboarding_complete"), "kept");

  std::filesystem::remove(config_dir() / "onboarding_complete");
  // A folder by that name counts too, since the marker is judged by its existence and not by its
  // content. Finishing then has nothing to write and succeeds.
  std::filesystem::create_directories(config_dir() / "onboarding_complete");
  EXPECT_TRUE(commands::onboarding_complete());
  EXPECT_EQ(call("onboarding_finish"), R"({"ok":null})");
}

TEST_F(FirstRunCommands, AnAcceptanceThatCannotBeWrittenIsAnIoErrorAndLeavesNoFile) {
  // A folder with something in it stands where the file should go, so the record cannot be written
  // there.
  std::filesystem::create_directories(config_dir() / "eula.json" / "in-the-way");
  const std::string answer = call("accept_eula");
  EXPECT_TRUE(answer.starts_with(R"({"err":{"kind":"Io","code":"TAVIK-E013","message":"io: )")) << answer;
  // The folder in the file's place does not read as a record, so the terms remain unaccepted.
  EXPECT_EQ(call("eula_status"), R"({"ok":false})");
}

// The model services of the providers subsystem, as a test controls them.
class Onboarding : public FirstRunCommands {
 protected:
  // Replaces the services with lambdas that read the fixture's fields when called, so a test may
  // change a field between two commands and the next one sees it.
  Onboarding() {
    auto& services = m_host->onboarding;
    services.builtin_model_unsupported = [this] { return m_unsupported; };
    services.builtin_model_installed = [this](const std::filesystem::path& models) {
      // Checks the argument on the way: the model folder must be the one inside the profile.
      EXPECT_EQ(models, m_profile / "models");
      return m_builtin_installed;
    };
    services.transcription_model = [this](const std::filesystem::path&, const commands::AsrEnvDirs& env) {
      // Kept so that a test can see whether the environment's override folder reached this
      // service.
      m_seen_nemotron_dir = env.nemotron;
      return commands::TranscriptionPlan{m_speech_engine, m_speech_installed, m_speech_model};
    };
    // An id counts as pending as soon as it is in the map, whatever its value. Tests use that to
    // mark an entry.
    services.download_pending = [this](std::string_view id) { return m_queue.contains(std::string(id)); };
    services.enqueue_download = [this](providers_http::DownloadKind kind,
                                       std::string_view id) -> std::expected<void, foundation::AppError> {
      if (m_queue_fails) return std::unexpected(foundation::AppError::io("save download queue: disk full"));
      // Stores the kind's name under the id. A second request for the same id would overwrite the
      // value, which is how a repeated download shows up.
      m_queue[std::string(id)] = std::string(providers_http::download_kind_name(kind));
      return {};
    };
    services.emit_models_changed = [this] {
      // The count is changed under the mutex and the waiting test is woken, because the
      // announcement can come from another thread than the test's.
      std::lock_guard lock(m_mutex);
      ++m_models_changed;
      m_models_changed_cv.notify_all();
    };
  }

  // Waits for a total since the start of the test, not for further announcements: after two
  // successful applies the count to ask for is 2. A total already reached returns at once.
  void wait_for_models_changed(int count) {
    std::unique_lock lock(m_mutex);
    ASSERT_TRUE(m_models_changed_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_models_changed >= count; }));
  }

  // A failed apply announces nothing: the apply that follows and succeeds
  // is the one announcement (a failed apply's would have started first).
  void expect_only_the_next_success_announces() {
    EXPECT_TRUE(call("onboarding_apply").starts_with(R"({"ok":)"));
    wait_for_models_changed(1);
    std::unique_lock lock(m_mutex);
    // Here the timeout is the good result: the wait returns false when no second announcement
    // comes, so a passing test spends the full 500 ms. It relies on the count having been 0 before
    // the failed apply.
    EXPECT_FALSE(m_models_changed_cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_models_changed > 1; }))
        << "models:changed was sent for the failed apply";
  }

  // The expected answer for the fixture's current speech engine and model. The ai part is inserted
  // as raw JSON, and the profile path goes through the JSON writer so that special characters in
  // it are escaped.
  std::string plan(std::string_view ai, bool speech) const {
    return "{\"ok\":{\"ai\":" + std::string(ai) + ",\"transcription\":{\"engine\":\"" + m_speech_engine +
           "\",\"installed\":" + (speech ? "true" : "false") + ",\"model\":\"" + m_speech_model +
           "\"},\"profile_dir\":" + json::write(m_profile.path().string()).value() + "}}";
  }
  // Loads the settings file anew on each call, so the tests see what the command saved.
  foundation::MachineSettings machine() const { return foundation::load_machine_settings(m_state->settings_json()); }

  // The starting values describe a machine that can run the builtin model but has neither model
  // installed, so a plain apply queues two downloads.
  bool m_unsupported = false;
  bool m_builtin_installed = false;
  bool m_speech_installed = false;
  std::string m_speech_engine = "nemotron";
  std::string m_speech_model = "nemotron-speech-streaming-en-0.6b-560ms-int8";
  bool m_queue_fails = false;
  std::optional<std::filesystem::path> m_seen_nemotron_dir;
  std::map<std::string, std::string> m_queue;
  int m_models_changed = 0;
  std::condition_variable m_models_changed_cv;
};

// The three ai parts that a plan can carry in these tests, with members in the order of the
// answer.
constexpr std::string_view BUILTIN_NOT_INSTALLED = R"({"kind":"builtin","capability":"fast","installed":false})";
constexpr std::string_view BUILTIN_INSTALLED = R"({"kind":"builtin","capability":"fast","installed":true})";
constexpr std::string_view NO_AI = R"({"kind":"none","reason":"needs a graphics card with 6 GB of memory or more"})";

TEST_F(Onboarding, ThePlanReportsTheMachineAndTheOverrideFolder) {
  // Set before the command is called, since the folder is passed to the service with the request
  // for the transcription plan.
  m_env.set("TAVIK_NEMOTRON_MODEL_DIR", (m_home / "nemotron").string());
  EXPECT_EQ(call("onboarding_plan"), plan(BUILTIN_NOT_INSTALLED, false));
  EXPECT_EQ(m_seen_nemotron_dir, m_home / "nemotron");
  // The same command is asked again after the machine changed, which shows that the plan is worked
  // out anew each time.
  m_unsupported = true;
  m_speech_installed = true;
  EXPECT_EQ(call("onboarding_plan"), plan(NO_AI, true));
}

TEST_F(Onboarding, AnInstalledBuiltinModelBecomesTheProviderAndNothingIsQueued) {
  m_builtin_installed = true;
  m_speech_installed = true;
  EXPECT_EQ(call("onboarding_apply"), plan(BUILTIN_INSTALLED, true));
  // Only an installed model is made the provider; the next test expects the choice to remain unset
  // while the model is missing.
  EXPECT_EQ(machine().ai_provider, foundation::AiProviderChoice(foundation::ProviderKind::Local));
  EXPECT_EQ(machine().asr.active, "nemotron-speech-streaming-en-0.6b-560ms-int8");
  EXPECT_TRUE(m_queue.empty());
  // The announcement is expected even though nothing was queued, as the active models have
  // changed.
  wait_for_models_changed(1);
}

TEST_F(Onboarding, MissingModelsAreQueuedOnceAndThePlanShowsTheMachineAsItWas) {
  // The answer still says "installed": false for both models: queueing a download does not count
  // as having it.
  EXPECT_EQ(call("onboarding_apply"), plan(BUILTIN_NOT_INSTALLED, false));
  EXPECT_EQ(m_queue, (std::map<std::string, std::string>{{"gemma-4-e4b-it-q4", "llm"},
                                                         {"nemotron-speech-streaming-en-0.6b-560ms-int8", "asr"}}));
  EXPECT_EQ(machine().ai_provider, foundation::AI_PROVIDER_UNSET);
  // Marks the entry by hand. A second request for it would put "llm" back, so the mark surviving
  // the next apply proves that it was skipped.
  m_queue["gemma-4-e4b-it-q4"] = "pending";
  EXPECT_EQ(call("onboarding_apply"), plan(BUILTIN_NOT_INSTALLED, false));
  EXPECT_EQ(m_queue["gemma-4-e4b-it-q4"], "pending") << "a pending download is not queued again";
  wait_for_models_changed(2);
}

// A build whose streaming recogniser no host serves sets up the Whisper
// model the plan chose instead: it is the model in use and the download.
TEST_F(Onboarding, TheSpeechModelThePlanChoseIsMadeActiveAndQueued) {
  // With the builtin model ruled out, the speech model is the only download left, so the queue
  // must hold exactly one entry.
  m_unsupported = true;
  m_speech_engine = "whisper";
  m_speech_model = "ggml-base.en.bin";
  EXPECT_EQ(call("onboarding_apply"), plan(NO_AI, false));
  EXPECT_EQ(machine().asr.active, "ggml-base.en.bin");
  EXPECT_EQ(m_queue, (std::map<std::string, std::string>{{"ggml-base.en.bin", "asr"}}));
  wait_for_models_changed(1);
}

TEST_F(Onboarding, AQueueFailureIsTheAnswerAndModelsChangedIsNotSent) {
  // Leaves the speech model as the only thing to queue, so the failure comes from that download.
  m_unsupported = true;
  m_queue_fails = true;
  EXPECT_EQ(call("onboarding_apply"), err(foundation::AppError::io("save download queue: disk full")));
  // The active model is saved before the download is queued, and the failure does not take it
  // back.
  EXPECT_EQ(machine().asr.active, "nemotron-speech-streaming-en-0.6b-560ms-int8") << "earlier steps stay done";
  // Lets the following apply succeed, which the helper below needs.
  m_queue_fails = false;
  expect_only_the_next_success_announces();
}

TEST_F(Onboarding, ASettingsWriteFailureStopsBeforeTheQueueAndAnnouncesNothing) {
  // A folder with content in place of the settings file makes the save fail, before any download
  // is requested.
  const auto in_the_way = foundation::machine_settings_path(m_state->settings_json());
  std::filesystem::create_directories(in_the_way / "in-the-way");
  const std::string answer = call("onboarding_apply");
  EXPECT_TRUE(answer.starts_with(R"({"err":{"kind":"Io","code":"TAVIK-E013","message":"io: save settings: )"))
      << answer;
  EXPECT_TRUE(m_queue.empty());
  // Clears the way again, so that the next apply can save and make its one announcement.
  std::filesystem::remove_all(in_the_way);
  expect_only_the_next_success_announces();
}

TEST_F(Onboarding, WithoutTheModelServicesThePlanHasNoAiAndDownloadsAreRefusedClearly) {
  // Drops all service functions at once. The plan still names the default engine and model, both
  // as the fixture has them, and reports them as not installed.
  m_host->onboarding = {};
  EXPECT_EQ(call("onboarding_plan"), plan(NO_AI, false));
  // Applying needs the download service for the missing speech model, so it ends with this config
  // error, whereas the plan alone can still be given.
  EXPECT_EQ(call("onboarding_apply"),
            err(foundation::AppError::config("model downloads are not available in this version")));
}

}  // namespace
}  // namespace tavik::shell
