// Cross-track dedup and echo direction over a 60-minute two-track session
// (twelve five-minute chunks at 16 kHz): the far side talks on the system
// track and bleeds into the microphone 21 ms later, much quieter; the user
// talks on the microphone. The transcript has a segment for every turn on
// its own track and one for every bleed copy on the microphone track, as a
// recogniser would give them. Goal: dedup plus echo direction in under
// 10 s on 8 cores.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/cross_track_dedup.h"
#include "tavik/transcript/echo_direction.h"
#include "tavik/transcript/wav_io.h"

namespace {

using namespace tavik::transcript;

constexpr std::uint32_t RATE = 16000;
constexpr std::uint32_t CHUNKS = 12;
constexpr std::uint32_t CHUNK_MS = 300000;
constexpr std::uint32_t TURN_MS = 4000;  // one sentence
constexpr std::uint32_t PAUSE_MS = 1000;

const std::vector<std::string> VOCABULARY = {"budget", "numbers", "team",  "friday",  "review", "customer", "release",
                                             "plan",   "meeting", "agree", "quarter", "report", "launch",   "design",
                                             "test",   "people",  "next",  "week",    "update", "question"};

// Speech-like sound: noise shaped by a syllable-rate envelope.
void speak(std::vector<std::int16_t>& track, std::uint32_t from_ms, std::uint32_t to_ms, double amplitude,
           std::mt19937& random) {
  // The noise is unbounded, so the samples are clamped below before the cast: converting a double
  // outside the 16-bit range is undefined.
  std::normal_distribution<double> noise(0.0, 1.0);
  const std::size_t from = static_cast<std::size_t>(RATE) * from_ms / 1000;
  // Clipped to the track's length, so a turn that runs past the end is cut short instead of
  // writing outside the vector.
  const std::size_t to = std::min<std::size_t>(static_cast<std::size_t>(RATE) * to_ms / 1000, track.size());
  for (std::size_t i = from; i < to; ++i) {
    // Four swells a second between 0 and 1, one for each 4000 samples, counted from the start of
    // the track.
    const double envelope = 0.5 + 0.5 * std::sin(2.0 * 3.14159265 * 4.0 * static_cast<double>(i) / RATE);
    const double value = amplitude * envelope * noise(random);
    track[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
}

std::string sentence(std::mt19937& random) {
  std::string text;
  for (int w = 0; w < 10; ++w) {
    if (w) text += ' ';
    text += VOCABULARY[random() % VOCABULARY.size()];
  }
  return text;
}

Segment segment(std::uint32_t start, std::uint32_t end, std::string text) {
  Segment s;
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

// The WAV names in transcript and chunks are relative to dir, so the folder must exist for as long
// as either is used.
struct Session {
  tavik::testing::TempDir dir;
  SessionTranscript transcript;
  std::vector<EchoChunk> chunks;
};

// Turns alternate between the far side and the user.
Session& session() {
  // Built on the first call and then shared by the benchmarks, so a change made to it by one would
  // reach those run after it. They call this before their timing loops, which keeps the synthesis
  // out of the figures.
  static Session* made = [] {
    auto* s = new Session;
    // One fixed-seed generator supplies both words and noise, so the session repeats from run to
    // run; an added draw changes everything after it.
    std::mt19937 random(7);
    s->transcript.session_id = "bench";
    for (std::uint32_t c = 0; c < CHUNKS; ++c) {
      // The product is widened before multiplying: 16000 * 300000 is 4.8 billion, more than 32
      // bits hold. Each track has 4.8 million samples.
      std::vector<std::int16_t> mic(static_cast<std::size_t>(RATE) * CHUNK_MS / 1000, 0);
      std::vector<std::int16_t> system(mic.size(), 0);
      std::vector<Segment> mic_segments;
      std::vector<Segment> system_segments;
      bool far_side = true;
      // Starts run 500, 5500, ... 295500, giving 60 turns a chunk, 30 for each side. Starting at
      // 500 also keeps the unsigned at - 200 below from wrapping, and the last segment ends at
      // 299600, inside the chunk.
      for (std::uint32_t at = 500; at + TURN_MS < CHUNK_MS; at += TURN_MS + PAUSE_MS, far_side = !far_side) {
        const std::string text = sentence(random);
        if (far_side) {
          speak(system, at, at + TURN_MS, 3000.0, random);
          // The two segments share their text but not their times: for the turn at 500 the system
          // track has 300 to 4700 and the microphone copy 500 to 4800.
          system_segments.push_back(segment(at - 200, at + TURN_MS + 200, text));
          mic_segments.push_back(segment(at, at + TURN_MS + 300, text));
        } else {
          speak(mic, at, at + TURN_MS, 4000.0, random);
          mic_segments.push_back(segment(at - 100, at + TURN_MS + 100, text));
        }
      }
      // The loudspeakers bleed into the microphone 21 ms later at −30 dB.
      const std::size_t delay = RATE * 21 / 1000;
      // Runs down to i == delay (336 samples), so i - delay never drops below zero. The bleed is
      // added to the user's speech, not written over it: a far side of amplitude 3000 arrives at
      // about 90, against 4000 for the user.
      for (std::size_t i = mic.size(); i-- > delay;) {
        mic[i] = static_cast<std::int16_t>(std::clamp(mic[i] + 0.03 * system[i - delay], -32768.0, 32767.0));
      }
      const std::string name = "chunk-" + std::to_string(c);
      if (!write_wav_file(s->dir / (name + "-mic.wav"), mic, RATE) ||
          !write_wav_file(s->dir / (name + "-system.wav"), system, RATE)) {
        std::abort();
      }
      // Segment times count from the start of their own chunk. The segment vectors are moved from
      // here and must not be read afterwards.
      s->transcript.chunks.push_back(
          ChunkTranscript{c,
                          {TrackTranscript{TrackKind::MicAec, name + "-mic.wav", std::move(mic_segments)},
                           TrackTranscript{TrackKind::System, name + "-system.wav", std::move(system_segments)}}});
      EchoChunk chunk;
      chunk.chunk_index = c;
      // The chunk's place in the whole session: chunk 11 starts at 3300000 ms.
      chunk.offset_ms = c * CHUNK_MS;
      chunk.mic_wav = name + "-mic.wav";
      chunk.mic_track = TrackKind::MicAec;
      chunk.system_wav = name + "-system.wav";
      s->chunks.push_back(chunk);
    }
    return s;
  }();
  return *made;
}

void BM_DedupAndEchoDirection60Minutes(benchmark::State& state) {
  Session& s = session();
  for (auto _ : state) {
    const auto outcome = dedup_tracks(s.transcript, s.dir.path(), DedupConfig{});
    // SkipWithError does not leave the loop body, so the rest of this pass still runs, and the
    // counters below must test outcome before reading it.
    if (!outcome) state.SkipWithError(outcome.error().to_string().c_str());
    const EchoCoverage coverage = decide_echo_direction(s.dir.path(), s.chunks, 12);
    // Counters are overwritten on each pass and end up holding the last one's values.
    state.counters["dropped"] = static_cast<double>(outcome ? outcome->segments_dropped : 0);
    state.counters["kept"] = static_cast<double>(outcome ? outcome->segments_kept : 0);
    state.counters["bleed_coverage"] = coverage.coverage;
    state.counters["windows"] = coverage.windows;
  }
}

void BM_Dedup60Minutes(benchmark::State& state) {
  Session& s = session();
  // DoNotOptimize keeps the otherwise unused result, and so the work behind it, from being
  // optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(dedup_tracks(s.transcript, s.dir.path(), DedupConfig{}));
}

void BM_EchoDirection60Minutes(benchmark::State& state) {
  Session& s = session();
  for (auto _ : state) benchmark::DoNotOptimize(decide_echo_direction(s.dir.path(), s.chunks, 12));
}

// The pass count is fixed at three because each pass covers the whole hour. Wall time is reported,
// as the goal is elapsed time and the processor time of the main thread would leave out work done
// on other threads.
BENCHMARK(BM_DedupAndEchoDirection60Minutes)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Dedup60Minutes)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EchoDirection60Minutes)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
