// The pure parts of recording control: the start request, the live engine
// choice, titles, session ids and the error conversion.

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/recording_control/live_engine_choice.h"
#include "tavik/recording_control/new_recording_details.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/recording_control/recording_errors.h"
#include "tavik/recording_control/start_request.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recording_control {
namespace {

using foundation::AppErrorKind;

bool logged(const tavik::testing::CapturedLog& log, std::string_view text) {
  for (const auto& r : log.records()) {
    if (r.message == text) return true;
  }
  return false;
}

json::Value parse(std::string_view text) { return *json::read<json::Value>(text); }

TEST(StartRequest, OnlyTheMicrophoneIsRequiredAndTheRestTakesItsDefaults) {
  auto request = read_start_request(parse(R"({"mic_source_id":7,"title":null,"unknown":1})"));
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(request->mic_source_id, 7u);
  EXPECT_FALSE(request->system_source_id || request->session_id || request->title || request->notes_md ||
               request->meeting_id || request->calendar_link || request->single_local_speaker);
  EXPECT_TRUE(request->tag_ids.empty() && request->attendees.empty());
}

TEST(StartRequest, ArgumentErrorsNameWhatIsWrong) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"title":"x"})", "missing field `mic_source_id`"},
      {R"({"mic_source_id":1,"tag_ids":null})", "null"},
      {R"({"mic_source_id":-1})", "-1"},
      {R"({"mic_source_id":"3"})", "string"},
      {R"({"mic_source_id":1,"attendees":[{"display_name":"Ana"}]})", "missing field `role`"},
  };
  for (const auto& c : cases) {
    auto request = read_start_request(parse(c.json));
    ASSERT_FALSE(request) << c.json;
    EXPECT_NE(request.error().to_string().find(c.reason), std::string::npos)
        << c.json << " -> " << request.error().to_string();
  }
  auto extra_email = read_start_request(
      parse(R"({"mic_source_id":1,"attendees":[{"display_name":"Ana","role":"self","email":"a@b"}]})"));
  ASSERT_TRUE(extra_email) << extra_email.error().to_string();
  EXPECT_EQ(extra_email->attendees.at(0).role, recording::AttendeeRole::Self);
}

ModelCandidate whisper_candidate() {
  return {"whisper-base", "Whisper base", SpeechEngineKind::Whisper, "/m/ggml-base.bin"};
}
ModelCandidate nemotron_model() {
  return {"nemotron", "Nemotron Speech Streaming 0.6B (int8)", SpeechEngineKind::Nemotron, "/m/nemotron"};
}

TEST(LiveEngineChoice, PrimaryAndFallbackFollowTheFirstInstalledModel) {
  tavik::testing::CapturedLog log;
  const foundation::MachineSettings settings;
  EXPECT_FALSE(choose_live_engine(settings, {}, {}, 8));
  EXPECT_EQ(live_mode_label_for(std::nullopt), "off");
  EXPECT_TRUE(logged(log, "live transcription: no engine available — record-only"));

  auto both = choose_live_engine(settings, {nemotron_model(), whisper_candidate()}, {}, 8);
  ASSERT_TRUE(both);
  EXPECT_EQ(live_engine_name(both->primary), "nemotron");
  ASSERT_EQ(both->fallbacks.size(), 1u);
  EXPECT_EQ(live_engine_name(both->fallbacks[0]), "whisper-local");
  EXPECT_TRUE(logged(log, "live transcription: Nemotron Speech Streaming 0.6B (int8) (fallback: whisper (CPU))"));

  auto whisper = choose_live_engine(settings, {whisper_candidate()}, {}, 8);
  ASSERT_TRUE(whisper);
  EXPECT_TRUE(whisper->fallbacks.empty());
  EXPECT_EQ(live_mode_label_for(whisper), "whisper (CPU)");
  EXPECT_TRUE(logged(log, "live transcription: whisper (CPU) (fallback: none)"));
}

// A process confined to one processor (taskset, a container's CPU set)
// decodes live on one thread, whatever the machine has.
TEST(LiveEngineChoice, OnOneAllowedProcessorWhisperDecodesOnOneThread) {
  const tavik::testing::PinnedCpus one(1);
  ASSERT_TRUE(one.pinned());
  const auto choice = choose_live_engine(foundation::MachineSettings{}, {whisper_candidate()}, {});
  ASSERT_TRUE(choice);
  EXPECT_EQ(std::get<WhisperLiveSettings>(choice->primary).threads, 1u);
}

TEST(LiveEngineChoice, WhisperSettingsFollowThisMachinesTuning) {
  const auto settings_for = [](std::uint32_t cap_s, std::optional<std::vector<std::int64_t>> ladder) {
    foundation::MachineSettings s;
    s.asr.whisper.window_cap_s = cap_s;
    s.asr.whisper.hop_ladder_ms = std::move(ladder);
    return s;
  };
  const auto whisper_of = [](const std::optional<LiveEngineChoice>& c) {
    return std::get<WhisperLiveSettings>(c->primary);
  };
  EXPECT_EQ(whisper_of(choose_live_engine(settings_for(5, {}), {whisper_candidate()}, {}, 8)).window_cap_ms, 15000u);
  EXPECT_EQ(whisper_of(choose_live_engine(settings_for(1000, {}), {whisper_candidate()}, {}, 8)).window_cap_ms,
            300000u);
  EXPECT_EQ(whisper_of(choose_live_engine(settings_for(60, {}), {whisper_candidate()}, {}, 8)).window_cap_ms, 60000u);
  const std::vector<std::int64_t> fallback_ladder{1000, 1500, 2000, 3000, 4000, 5000};
  EXPECT_EQ(whisper_of(
                choose_live_engine(settings_for(30, std::vector<std::int64_t>{500, 400}), {whisper_candidate()}, {}, 8))
                .hop_ladder_ms,
            fallback_ladder);
  EXPECT_EQ(whisper_of(choose_live_engine(settings_for(30, std::vector<std::int64_t>{800, 1600, 3200}),
                                          {whisper_candidate()}, {}, 8))
                .hop_ladder_ms,
            (std::vector<std::int64_t>{800, 1600, 3200}));
  const auto prompted =
      whisper_of(choose_live_engine(settings_for(30, {}), {whisper_candidate()}, {"budget", "roadmap"}, 8));
  EXPECT_EQ(prompted.initial_prompt, "Meeting context — budget, roadmap.");
  EXPECT_FALSE(whisper_of(choose_live_engine(settings_for(30, {}), {whisper_candidate()}, {}, 8)).initial_prompt);
}

TEST(LiveEngineChoice, DecodingThreads) {
  EXPECT_EQ(whisper_live_threads(0, 16), 6u);
  EXPECT_EQ(whisper_live_threads(0, 3), 1u);
  EXPECT_EQ(whisper_live_threads(0, 0), 2u);
  EXPECT_EQ(whisper_live_threads(8, 4), 4u);
  EXPECT_EQ(whisper_live_threads(8, 0), 4u);
}

TEST(LiveEngineChoice, InstalledWhisperFilesAreCandidatesWithTheActiveModelFirst) {
  tavik::testing::TempDir models;
  for (const char* name : {"ggml-base.bin", "ggml-tiny.bin", "notes.txt"}) std::ofstream(models / name) << "x";
  foundation::MachineSettings settings;
  settings.asr.active = "whisper-tiny";
  const auto found = installed_model_candidates(settings, models.path());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, "whisper-tiny");
  EXPECT_EQ(found[1].path, models / "ggml-base.bin");
}

TEST(DefaultTitle, HoursWithoutLeadingZeroInEitherClock) {
  EXPECT_EQ(format_default_title(15, 5, true), "3:05 PM");
  EXPECT_EQ(format_default_title(0, 7, true), "12:07 AM");
  EXPECT_EQ(format_default_title(12, 0, true), "12:00 PM");
  EXPECT_EQ(format_default_title(9, 5, false), "9:05");
  EXPECT_EQ(format_default_title(15, 5, false), "15:05");
}

TEST(SessionIds, OnlyTheSafeCharactersPass) {
  for (const char* ok : {"tavik-1700000000", "a", "Meeting_2.x-1"}) EXPECT_TRUE(is_valid_session_id(ok)) << ok;
  for (const char* bad : {"", ".hidden", "..", "a/b", "a\\b", "a b", "caf\xc3\xa9", "../x"}) {
    EXPECT_FALSE(is_valid_session_id(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_session_id(std::string(255, 'a')));
  EXPECT_FALSE(is_valid_session_id(std::string(256, 'a')));
}

TEST(SessionIds, ATakenTimestampNameGetsTheNextFreeSuffix) {
  tavik::testing::TempDir sessions;
  EXPECT_EQ(unique_timestamp_session_id(sessions.path(), 1700000000), "tavik-1700000000");
  std::filesystem::create_directories(sessions / "tavik-1700000000");
  std::filesystem::create_directories(sessions / "tavik-1700000000-2");
  EXPECT_EQ(unique_timestamp_session_id(sessions.path(), 1700000000), "tavik-1700000000-3");
}

TEST(RecordingErrorText, ATrackFileNamesItsFolderAndEverythingElseIsRecording) {
  const base::IoError denied = base::IoError::from_os(EACCES);
  auto track = recording_error_text(session_store::RecordingError::audio_engine(
      audio_engine::AudioError::track_file("mic", "/s/tavik-1/chunks/0001/mic.wav", denied)));
  EXPECT_EQ(track.kind(), AppErrorKind::TrackFileOpen);
  EXPECT_EQ(track.track(), "mic");
  EXPECT_EQ(track.dir(), "/s/tavik-1/chunks/0001");
  EXPECT_EQ(track.reason(), denied.to_string());
  auto bare = recording_error_text(session_store::RecordingError::audio_engine(
      audio_engine::AudioError::track_file("system", "system.wav", denied)));
  EXPECT_EQ(bare.dir(), "system.wav");

  auto state = recording_error_text(session_store::RecordingError::recorder_state_refused("Paused", "Paused"));
  EXPECT_EQ(state.kind(), AppErrorKind::Recording);
  EXPECT_EQ(state.text(), "invalid state transition: Paused -> Paused");
}

TEST(RecordingErrorText, AFileThatCannotBeWrittenNamesItsFolderAndTheSystemsReason) {
  const base::IoError full = base::IoError::from_os(ENOSPC);
  const auto error = recording_error_text(
      session_store::RecordingError::io("/p/sessions/tavik-1/manifest.json", full));
  EXPECT_EQ(error.kind(), AppErrorKind::Io);
  EXPECT_EQ(error.text(), "Tavik couldn't write in /p/sessions/tavik-1: " + full.to_string());
  EXPECT_EQ(foundation::friendly_message(error),
            "A file couldn't be read or written. Tavik couldn't write in /p/sessions/tavik-1: No space left on device "
            "(os error 28)");
}

TEST(RecordingErrorText, OnlyADeviceThatWentAwayIsStale) {
  using session_store::RecordingError;
  EXPECT_TRUE(is_stale_device(RecordingError::audio_engine(audio_engine::AudioError::source_not_found("mic id=3"))));
  EXPECT_FALSE(is_stale_device(RecordingError::audio_engine(audio_engine::AudioError::pipewire("0x88890004"))));
  EXPECT_FALSE(is_stale_device(RecordingError::aec("source not found")));
}

TEST(RecordHotkey, ListsTheSourcesWithTheDefaultMicrophoneOrFailsWithTheListing) {
  audio_engine::CaptureSource mic;
  mic.id = 3;
  auto found =
      record_hotkey_sources([&] { return audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>({mic}); },
                            [] { return std::optional<std::string>("alsa_input.usb"); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sources.size(), 1u);
  EXPECT_EQ(found->default_mic_endpoint, "alsa_input.usb");
  auto failed = record_hotkey_sources(
      [] {
        return audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>(
            std::unexpected(audio_engine::AudioError::pipewire("connection refused")));
      },
      {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), foundation::AppError::recording("list sources: PipeWire: connection refused"));
}

// The device list may have changed: the page hears it, and this machine's
// settings (which carry the device list) are announced again, after the
// event; without an application state only the event goes out.
TEST(AudioSourcesChanged, TheEventGoesOutThenThisMachinesSettingsAreAnnounced) {
  tavik::testing::TempDir profile;
  const auto state = foundation::new_app_state(profile.path());
  std::vector<std::string> seen;
  const EventSink sink = [&](std::string_view event, std::string payload) {
    seen.push_back(std::string(event) + " " + payload);
  };
  ASSERT_TRUE(state->set_settings_notifier([&](bool machine) { seen.push_back(machine ? "machine" : "profile"); }));
  announce_audio_sources_changed(sink, state);
  announce_audio_sources_changed(sink, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"audio-sources-changed null", "machine", "audio-sources-changed null"}));
}

}  // namespace
}  // namespace tavik::recording_control
