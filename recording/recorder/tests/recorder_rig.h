#pragma once
// A recorder on the fake capture back end (fake_capture.h) in a temporary
// folder, with short limits and hooks that keep what the recorder hands to
// its supervisor and live pipeline.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fake_capture.h"
#include "tavik/recorder/recorder.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recorder::testing {

// A supervisor that only keeps its context and is stopped when asked.
struct KeptSupervisor {
  std::optional<SupervisorContext> context;
  bool stopped = false;
};

struct RecorderRig {
  tavik::testing::TempDir dir;
  FakeCapture fake;
  std::shared_ptr<KeptSupervisor> supervisor = std::make_shared<KeptSupervisor>();
  std::shared_ptr<std::optional<LivePipelineStart>> live = std::make_shared<std::optional<LivePipelineStart>>();

  std::filesystem::path session_dir() const { return dir / "sessions" / "5f0c7a52-3b1e-4c55-9d42-0e8f1b2a6c11"; }

  RecorderConfig config(std::uint32_t mic_id = 11, std::uint32_t system_id = 44) {
    std::filesystem::create_directories(dir / "sessions");
    RecorderConfig c;
    c.host = recorder_services::HostInfo{"1.3.7", "abc1234", "linux", "Test OS", "x86_64", "Test CPU", 4, 2};
    c.session_dir = session_dir();
    c.mic_node_name = "count-mic";
    c.mic_key = "count-mic";
    c.mic_description = "Fake count-mic";
    c.system_node_name = "count-system.monitor";
    c.system_description = "Fake system";
    c.session_id = "5f0c7a52-3b1e-4c55-9d42-0e8f1b2a6c11";
    c.mic_source_id = mic_id;
    c.system_source_id = system_id;
    c.aec_override = AecOverride::Always;
    c.capture = fake.backend();
    c.limits.engine_ready = std::chrono::seconds(5);
    c.limits.chunk_answer = std::chrono::seconds(5);
    c.limits.engine_join = std::chrono::seconds(5);
    c.probe_output_class = [] {
      return audio_engine::AudioResult<audio_engine::OutputClass>(audio_engine::OutputClass::Speaker);
    };
    c.inhibit_sleep = [](std::string_view reason) { return system_sleep::SleepInhibitGuard(std::string(reason)); };
    c.hooks.start_supervisor = [kept = supervisor](SupervisorContext context) -> std::unique_ptr<RecordingService> {
      struct Service : RecordingService {
        std::shared_ptr<KeptSupervisor> kept;
        void stop() override { kept->stopped = true; }
      };
      kept->context.emplace(std::move(context));
      auto service = std::make_unique<Service>();
      service->kept = kept;
      return service;
    };
    c.hooks.start_live_pipeline =
        [kept = live](LivePipelineStart start) -> base::IoResult<std::unique_ptr<LivePipelineRun>> {
      struct Run : LivePipelineRun {
        void finish(bool) override {}
      };
      kept->emplace(std::move(start));
      return std::make_unique<Run>();
    };
    return c;
  }
};

// Waits until the mic counter of the recorder's open chunk has taken
// `frames` more frames.
inline bool wait_for_frames(const std::function<std::uint64_t()>& samples, std::uint64_t frames) {
  const std::uint64_t target = samples() + frames * 320;
  for (int i = 0; i < 5000; ++i) {
    if (samples() >= target) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace tavik::recorder::testing
