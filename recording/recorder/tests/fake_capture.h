#pragma once
// A capture back end of test sources for the recorder's tests: each stream
// is a thread that hands 20 ms packets of 16 kHz mono audio through the
// audio engine's packet processor into its track cells, as a real stream
// does, only ten times faster than real time.
//
// Sources by node name:
//   "count..."  samples that count up by one (1 … 30000, then again), so a
//               track file shows any lost or doubled sample;
//   "bad..."    cannot be opened (the spawn fails);
//   "hang..."   delivers like a constant source but ignores its stop flag
//               until the backend is released;
//   "vp..."     a constant source opened with the platform's voice
//               processing in effect (when it is asked for);
//   "...late..." (with any of the above) a source whose capture clock
//               starts LATE_START ahead of the real one, as a microphone's
//               does when it comes back some seconds after it stalled: the
//               track's file gets silence in front of its first frame;
//   others      the constant value of the source id (low 15 bits).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavik/audio_engine/capture_packets.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/capture_stream.h"
#include "tavik/audio_engine/track_sink.h"
#include "tavik/recorder/capture_engine.h"

namespace tavik::recorder::testing {

inline audio_engine::CaptureSource fake_source(std::string node, std::uint32_t id,
                                               audio_engine::SourceKind kind = audio_engine::SourceKind::Mic) {
  audio_engine::CaptureSource s;
  s.key = audio_engine::DeviceKey{node};
  s.node_name = std::move(node);
  s.description = "Fake " + s.node_name;
  s.id = id;
  s.sample_rate = 16000;
  s.channels = 1;
  s.kind = kind;
  return s;
}

// How far ahead of the real clock a "late" source's capture clock starts.
inline constexpr std::uint64_t LATE_START_NS = 5'000'000'000ULL;

class FakeCapture {
 public:
  struct State {
    std::atomic<int> running{0};
    std::atomic<int> spawned{0};
    std::atomic<bool> released{false};
    // While set, spawns wait (as a stream stuck in its set-up would).
    std::atomic<bool> hold_spawns{false};
  };

  std::vector<audio_engine::CaptureSource> sources = {
      fake_source("count-mic", 11), fake_source("mic-b", 22),
      fake_source("bad-mic", 33),   fake_source("count-system.monitor", 44, audio_engine::SourceKind::Monitor),
      fake_source("hang-mic", 55),  fake_source("vp-mic", 77)};
  std::shared_ptr<State> state = std::make_shared<State>();

  ~FakeCapture() { state->released = true; }

  CaptureBackend backend() {
    CaptureBackend b;
    b.list_sources = [this]() -> audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>> {
      return sources;
    };
    b.track_sink = audio_engine::open_plain_wav_sink;
    b.default_input = [] { return std::optional<std::string>("count-mic"); };
    b.spawner =
        [state = state](
            audio_engine::CaptureThreadArgs args) -> audio_engine::AudioResult<audio_engine::CaptureThreadHandle> {
      while (state->hold_spawns.load() && !state->released.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (args.source.node_name.starts_with("bad")) {
        return std::unexpected(audio_engine::AudioError::source_not_found("mic id=" + std::to_string(args.source.id)));
      }
      ++state->spawned;
      if (args.source.node_name.starts_with("vp") && args.mic_mode.os_aec_active) {
        args.mic_mode.os_aec_active->store(true);
      }
      return audio_engine::start_capture_thread(args.thread_name, [state, args]() -> audio_engine::AudioResult<void> {
        ++state->running;
        run(*state, args);
        --state->running;
        return {};
      });
    };
    return b;
  }

 private:
  static void run(State& state, const audio_engine::CaptureThreadArgs& args) {
    using namespace std::chrono_literals;
    const std::string kind(audio_engine::track_text(args.track));
    const auto started = std::chrono::steady_clock::now();
    audio_engine::CapturePacketProcessor processor(kind, 16000, 1, audio_engine::SampleType::F32, args.cells, started);
    const bool counting = args.source.node_name.starts_with("count");
    const bool hangs = args.source.node_name.starts_with("hang");
    const bool late = args.source.node_name.find("late") != std::string::npos;
    const std::uint64_t t0 = audio_engine::system_capture_clock().counter_ns() + (late ? LATE_START_NS : 0);
    std::vector<float> packet(320);
    std::uint64_t next_count = 0;
    for (std::uint64_t k = 0;; ++k) {
      if (args.stop_flag->load() && !(hangs && !state.released.load())) break;
      for (float& sample : packet) {
        const std::int16_t value = counting ? static_cast<std::int16_t>(next_count++ % 30000 + 1)
                                            : static_cast<std::int16_t>(args.source.id & 0x7fff);
        sample = static_cast<float>(value) / 32767.0F;
      }
      audio_engine::CapturePacket p;
      p.data = packet.data();
      p.frames = 320;
      p.device_position = k * 320;
      p.capture_ns = t0 + k * audio_engine::FRAME_STEP_NS;
      processor.process(p, std::chrono::steady_clock::now());
      std::this_thread::sleep_for(2ms);
    }
    processor.finish();
  }
};

}  // namespace tavik::recorder::testing
