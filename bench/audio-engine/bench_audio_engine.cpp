// Speed of the audio engine's two steady costs during a recording: writing
// both tracks into five-minute chunk files frame by frame (plain, and sealed
// as they are inside a session folder), and resampling a
// 48 kHz stereo device to 16 kHz mono. Each reports its real-time factor:
// CPU seconds spent per second of audio (smaller is better), and its
// inverse, how many times faster than real time the work runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <time.h>
#include <unistd.h>

#include "tavik/audio_engine/capture_control.h"
#include "tavik/audio_engine/resampler16k.h"
#include "tavik/audio_engine/session_track_sink.h"
#include "tavik/audio_engine/track_cells.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/session_locator.h"

namespace {

using namespace tavik::audio_engine;

constexpr double AUDIO_SECONDS = 3600.0;
constexpr std::uint64_t CHUNK_SECONDS = 300;

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void report(benchmark::State& state, double cpu_seconds) {
  state.counters["rtf"] = cpu_seconds / AUDIO_SECONDS;
  state.counters["x_realtime"] = AUDIO_SECONDS / cpu_seconds;
}

struct Track {
  TrackWriterSlot slot;
  FrameTap tap;
  std::atomic<std::uint64_t> stream_offset{0};
  TrackChunkStats stats;
  std::uint64_t host_ns = 0;
};

// One hour of two tracks, twelve chunks, every frame through the full
// delivery path (writer slot, timeline placement, size upkeep, counters).
// Argument 0 writes plain WAV files; 1 writes sealed chunks in a session
// folder under a registered sessions root with a content key held.
void BM_WriteOneHourTwoTrackChunks(benchmark::State& state) {
  const bool sealed = state.range(0) == 1;
  const auto profile = std::filesystem::temp_directory_path() / ("tavik-bench-audio-" + std::to_string(::getpid()));
  const auto dir = sealed ? profile / "sessions" / "2026-01-01_bench" / "chunks" : profile;
  std::filesystem::create_directories(dir);
  TrackSinkOpener opener = open_plain_wav_sink;
  if (sealed) {
    tavik::syncsafe::syncsafe_register_root(profile / "sessions");
    tavik::sealfile::set_key_folder(profile, std::nullopt);
    const auto content = tavik::sealfile::generate_content_key_pair();
    tavik::sealfile::add_content_key(content.private_key);
    tavik::sealfile::set_content_public_key(content.public_key);
    opener = open_session_track_sink;
  }
  state.SetLabel(sealed ? "sealed" : "plain");
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(-8000, 8000);
  std::vector<Frame> palette(50);
  for (auto& f : palette) {
    for (auto& s : f) s = static_cast<std::int16_t>(dist(rng));
  }
  const std::uint64_t frames_per_chunk = CHUNK_SECONDS * SAMPLE_RATE_HZ / FRAME_SAMPLES;

  double cpu = 0.0;
  for (auto _ : state) {
    Track mic;
    Track system;
    ChunkCell chunk;
    std::vector<Frame> pending;
    pending.reserve(1);
    const double start = thread_cpu_seconds();
    for (std::uint32_t index = 0; index < 3600 / CHUNK_SECONDS; ++index) {
      auto [reply_tx, reply_rx] = make_channel<OpenChunkAnswer>();
      OpenChunkReply reply{reply_tx, std::make_shared<std::atomic<std::uint8_t>>(0)};
      const auto mic_path = dir / ("mic-" + std::to_string(index) + ".wav");
      const auto system_path = dir / ("system-" + std::to_string(index) + ".wav");
      auto writers = open_chunk_writers(reply, index, mic_path, system_path, SAMPLE_RATE_HZ, opener);
      if (!writers) {
        state.SkipWithError("could not open chunk files");
        return;
      }
      {
        std::lock_guard lock(chunk.mutex);
        chunk.index = index;
      }
      mic.stats.zero();
      system.stats.zero();
      mic.host_ns = writers->first.opened_at_counter_ns();
      system.host_ns = writers->second.opened_at_counter_ns();
      close_writers_on_rotate(mic.slot, std::move(writers->first));
      close_writers_on_rotate(system.slot, std::move(writers->second));
      reply_ok(reply);
      for (std::uint64_t i = 0; i < frames_per_chunk; ++i) {
        for (Track* t : {&mic, &system}) {
          pending.push_back(palette[i % palette.size()]);
          deliver_capture_frames(pending, t->host_ns, t->slot, t->tap, t->stream_offset, chunk, t->stats);
        }
      }
      close_chunk_writers(mic.slot);
      close_chunk_writers(system.slot);
      // Keep the disk footprint to one chunk.
      std::filesystem::remove(mic_path);
      std::filesystem::remove(system_path);
    }
    cpu += thread_cpu_seconds() - start;
  }
  std::filesystem::remove_all(profile);
  const double seconds = cpu / static_cast<double>(state.iterations());
  report(state, seconds);
  // Plain writing should cost no more than sealed writing: "of_sealed" is
  // the plain run's time over the sealed one's (at most 1 is on target).
  static double sealed_seconds = 0;
  if (sealed) sealed_seconds = seconds;
  if (!sealed && sealed_seconds > 0) state.counters["of_sealed"] = seconds / sealed_seconds;
}
// Sealed first: the plain run compares itself with it.
BENCHMARK(BM_WriteOneHourTwoTrackChunks)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// One hour of 48 kHz stereo pushed in 10 ms device packets.
void BM_ResampleOneHour48kStereo(benchmark::State& state) {
  constexpr std::size_t RATE = 48000;
  std::vector<float> second(RATE * 2);
  for (std::size_t i = 0; i < RATE; ++i) {
    const float t = static_cast<float>(i) / RATE;
    second[2 * i] = 0.4f * std::sin(2.0f * 3.14159265f * 440.0f * t);
    second[2 * i + 1] = 0.3f * std::sin(2.0f * 3.14159265f * 1234.0f * t);
  }
  constexpr std::size_t PACKET = 480 * 2;
  double cpu = 0.0;
  for (auto _ : state) {
    Resampler16k resampler(RATE, 2);
    std::vector<Frame> frames;
    frames.reserve(16);
    std::uint64_t frame_count = 0;
    const double start = thread_cpu_seconds();
    for (int s = 0; s < 3600; ++s) {
      for (std::size_t off = 0; off < second.size(); off += PACKET) {
        resampler.push(std::span(second).subspan(off, PACKET), frames);
        frame_count += frames.size();
        frames.clear();
      }
    }
    resampler.flush(frames);
    frame_count += frames.size();
    cpu += thread_cpu_seconds() - start;
    benchmark::DoNotOptimize(frame_count);
    state.counters["frames"] = static_cast<double>(frame_count);
  }
  report(state, cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ResampleOneHour48kStereo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
