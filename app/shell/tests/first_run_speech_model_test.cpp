// The first run's speech model through the dispatcher: the plan queues the
// streaming recogniser, the queue fetches it from a loopback TLS host laid
// out as its public int8 export is, the page hears of it, and the next
// recording's live engine streams captions from it; a host that cannot be
// reached or has no such file fails the download at once with its cause;
// and a build with no host for the streaming recogniser sets up Whisper
// base.en instead.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>

#include "finalize_assembly.h"
#include "model_download_fixture.h"
#include "recording_wiring.h"
#include "tavik/commands/asr_models.h"
#include "tavik/finalize/engine_choice.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/providers_local/nemotron_live_engine.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/recording_control/live_engine_choice.h"

namespace tavik::shell {
namespace {

using providers_http::NEMOTRON_MODEL_ID;

// A live session's audio, all of it queued before the session starts, one
// frame at a time.
class QueuedFrames final : public providers_local::LiveFrameReceiver {
 public:
  explicit QueuedFrames(std::deque<std::vector<std::int16_t>> frames) : m_frames(std::move(frames)) {}
  std::optional<std::vector<std::int16_t>> recv() override {
    if (m_frames.empty()) return std::nullopt;
    auto frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
  }
  std::optional<std::vector<std::int16_t>> try_recv() override { return std::nullopt; }

 private:
  std::deque<std::vector<std::int16_t>> m_frames;
};

class KeptEvents final : public providers_local::LiveEventSender {
 public:
  explicit KeptEvents(std::vector<providers_local::LiveEvent>& kept) : m_kept(kept) {}
  bool send(providers_local::LiveEvent event) override {
    m_kept.push_back(std::move(event));
    return true;
  }
  bool try_send(providers_local::LiveEvent event) override { return send(std::move(event)); }

 private:
  std::vector<providers_local::LiveEvent>& m_kept;
};

// 5 s at 16 kHz, a 1 kHz tone from 20 ms to 1100 ms: the generated
// recogniser's designed words, in 100 ms frames.
std::deque<std::vector<std::int16_t>> designed_track() {
  const auto tone = providers_local_testing::tone(1000, 0.1f, 16'000 * 5);
  std::deque<std::vector<std::int16_t>> frames;
  for (std::size_t at = 0; at < tone.size(); at += 1600) {
    std::vector<std::int16_t> frame;
    for (std::size_t i = at; i < at + 1600; ++i) {
      const bool sounding = i >= 320 && i < 17'600;
      frame.push_back(sounding ? static_cast<std::int16_t>(std::lround(tone[i] * 32767.0f)) : 0);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

class FirstRunSpeechModel : public ModelDownloads {
 public:
  FirstRunSpeechModel() {
    m_host_models.serve_nemotron(tiny_speech_models() / "onnx" / "nemotron" / "public");
    m_host_models.serve_whisper("base.en", tiny_speech_models() / "ggml-tiny.bin");
    m_state->download_queue().use_catalogue(m_host_models.catalogue());
  }

  std::string plan(std::string_view transcription) const {
    return R"({"ok":{"ai":{"kind":"none","reason":"needs a graphics card with 6 GB of memory or more"},)"
           R"("transcription":)" +
           std::string(transcription) + R"(,"profile_dir":)" + json::write(m_profile.path().string()).value() + "}}";
  }
};

TEST_F(FirstRunSpeechModel, ThePublicStreamingRecogniserIsFetchedMadeActiveAndStreamsTheNextRecordingsCaptions) {
  start_queue();
  EXPECT_EQ(call("onboarding_apply"),
            plan(R"({"engine":"nemotron","installed":false,"model":"nemotron-speech-streaming-en-0.6b-560ms-int8"})"));
  ASSERT_TRUE(m_log_events->wait_for("download:finished",
                         R"({"id":"nemotron-speech-streaming-en-0.6b-560ms-int8","kind":"asr","outcome":"installed"})"));
  ASSERT_TRUE(m_log_events->wait_for("models:changed", NEMOTRON_ROW + R"(,"installed":true,"active":true)"));

  // Progress went out once per whole percent: never the same row twice in a row.
  const auto changes = m_log_events->of("download-queue:changed");
  bool downloading = false;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    downloading = downloading || changes[i].find("downloading") != std::string::npos;
    if (changes[i].find("downloading") != std::string::npos) {
      EXPECT_NE(changes[i], changes[i - 1]);
    }
  }
  EXPECT_TRUE(downloading);
  EXPECT_EQ(changes.back(), "[]");

  const std::string list = call("list_asr_models");
  // Downloaded, not built in: nothing ships it with the program here.
  EXPECT_NE(list.find(NEMOTRON_ROW + R"(,"installed":true,"active":true,"bundled_floor":false,"profile_copy":true)"),
            std::string::npos)
      << list;
  EXPECT_EQ(foundation::current_machine_settings(*m_state).asr.active, std::string(NEMOTRON_MODEL_ID));
  const auto folder = models() / "nemotron" / NEMOTRON_MODEL_ID;
  const auto installed = commands::installed_asr_models(*m_state);
  ASSERT_FALSE(installed.empty());
  EXPECT_EQ(installed.front().second, folder);
  // Stored under the names the engine loads.
  for (const char* name : {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
  }

  // The next recording's live engine is the streaming recogniser, and it
  // streams the designed words from the downloaded files.
  recording_control::RecordingServices services;
  services.state = m_state;
  add_live_pipeline(services);
  const auto settings = foundation::current_machine_settings(*m_state);
  const auto live = recording_control::choose_live_engine(settings, services.model_candidates(settings, models()), {}, 4);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(recording_control::live_engine_name(live->primary), "nemotron");
  const auto& chosen = std::get<recording_control::NemotronLiveSettings>(live->primary);
  EXPECT_EQ(chosen.model_dir, folder);
  const providers_local::NemotronLiveEngine engine(chosen.model_dir, chosen.model_label);
  std::vector<providers_local::LiveEvent> events;
  auto session =
      engine.start(16000, std::make_unique<QueuedFrames>(designed_track()), std::make_unique<KeptEvents>(events));
  const auto segments = session->run();
  ASSERT_TRUE(segments.has_value()) << segments.error();
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].text, "hello world quick the brown fox");
  std::vector<std::string> interims;
  for (const auto& event : events) {
    if (const auto* interim = std::get_if<providers_local::LiveEvent::Interim>(&event.value)) {
      interims.push_back(interim->segment.text);
    }
  }
  ASSERT_FALSE(interims.empty());
  EXPECT_EQ(interims.front(), "hello world qu");

  // Finalize transcribes with it too.
  const auto finalize = FinalizeAssembly::create(
      m_state, [](std::string_view, std::string) {}, [](std::function<void()> task) { task(); },
      [](std::string_view, const StageProgress&) {});
  const auto& context = finalize->app()->context;
  auto batch = finalize::select_batch_engine(context, context.current_settings(), context.models_dir(),
                                             std::nullopt, {});
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ((*batch)->name(), "nemotron");

  // Applied again with the model in place, nothing is queued.
  EXPECT_EQ(call("onboarding_apply"),
            plan(R"({"engine":"nemotron","installed":true,"model":"nemotron-speech-streaming-en-0.6b-560ms-int8"})"));
  EXPECT_EQ(call("download_queue_status"), R"({"ok":[]})");
}

struct UnansweredCase {
  std::string name;
  // The streaming recogniser's download base, given the loopback host's origin.
  std::function<std::string(const std::string& origin)> base;
  std::string cause;
};

class HostWithoutTheModel : public FirstRunSpeechModel, public ::testing::WithParamInterface<UnansweredCase> {};

// A host that cannot answer is not waited for: the entry fails at its first
// attempt with the host's own words, and the queue goes on at once.
TEST_P(HostWithoutTheModel, FailsTheDownloadAtOnceWithItsCauseAndHoldsNothing) {
  auto catalogue = m_host_models.catalogue();
  catalogue.nemotron_release_base = GetParam().base(m_host_models.peer().origin());
  m_state->download_queue().use_catalogue(catalogue);
  start_queue();
  ASSERT_EQ(call("onboarding_apply"),
            plan(R"({"engine":"nemotron","installed":false,"model":"nemotron-speech-streaming-en-0.6b-560ms-int8"})"));
  ASSERT_EQ(m_log_events->wait_for_one_of("download-queue:changed", {R"("state":"retrying")", R"("state":"failed")"}),
            R"("state":"failed")");
  ASSERT_TRUE(m_log_events->wait_for("download:finished",
                         R"({"id":"nemotron-speech-streaming-en-0.6b-560ms-int8","kind":"asr","outcome":"failed"})"));
  const std::string rows = call("download_queue_status");
  EXPECT_NE(rows.find(R"("phase":{"state":"failed","error":"config: download model: GET )"), std::string::npos) << rows;
  EXPECT_NE(rows.find(GetParam().cause), std::string::npos) << rows;

  // The next download starts at once.
  ASSERT_EQ(call("download_queue_enqueue", R"({"kind":"asr","id":"ggml-base.en.bin"})"), R"({"ok":null})");
  ASSERT_TRUE(m_log_events->wait_for("download:finished", R"({"id":"ggml-base.en.bin","kind":"asr","outcome":"installed"})"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostWithoutTheModel,
    ::testing::Values(
        UnansweredCase{"UnresolvableName", [](const std::string&) { return std::string("https://models.invalid/asr"); },
                       "Could not resolve host: models.invalid"},
        UnansweredCase{"NoSuchFile", [](const std::string& origin) { return origin + "/nothing-here"; },
                       "returned an error status: HTTP status client error (404 Not Found)"}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) { return info.param.name; });

// With no host for the streaming recogniser the plan sets up the Whisper
// model the installed list prefers after it, from the Whisper host, and the
// page offers nothing it cannot download.
TEST_F(FirstRunSpeechModel, WithoutAHostForTheStreamingRecogniserThePlanSetsUpWhisperBaseEnglish) {
  auto catalogue = m_host_models.catalogue();
  catalogue.nemotron_release_base.clear();
  m_state->download_queue().use_catalogue(catalogue);
  start_queue();
  EXPECT_EQ(call("onboarding_plan"), plan(R"({"engine":"whisper","installed":false,"model":"ggml-base.en.bin"})"));
  EXPECT_EQ(call("onboarding_apply"), plan(R"({"engine":"whisper","installed":false,"model":"ggml-base.en.bin"})"));
  ASSERT_TRUE(m_log_events->wait_for("download:finished", R"({"id":"ggml-base.en.bin","kind":"asr","outcome":"installed"})"));
  EXPECT_EQ(foundation::current_machine_settings(*m_state).asr.active, "ggml-base.en.bin");
  const auto installed = commands::installed_asr_models(*m_state);
  ASSERT_FALSE(installed.empty());
  EXPECT_EQ(installed.front().second, models() / "ggml-base.en.bin");
  const std::string list = call("list_asr_models");
  EXPECT_EQ(list.find(NEMOTRON_MODEL_ID), std::string::npos) << list;
  EXPECT_NE(list.find(R"x("id":"ggml-base.en.bin","engine":"whisper","display":"Base (English)","installed":true,"active":true)x"),
            std::string::npos)
      << list;
  EXPECT_EQ(call("onboarding_plan"), plan(R"({"engine":"whisper","installed":true,"model":"ggml-base.en.bin"})"));
}

}  // namespace
}  // namespace tavik::shell
