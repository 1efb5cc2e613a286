// Session diarization of a generated 60-minute two-track recording beside
// the bare ONNX Runtime runs it cannot do without, measured in the same
// run on 8 processors:
//
// - the subject: diarize_session_core over both sides (segmentation of every
//   chunk file, turn embeddings, grouping, the mixed-voice check, writing);
// - the anchor: the same segmentation windows and the same turn embeddings
//   (the turns the library finds, their first 8 s) run straight through
//   ONNX Runtime sessions with the library's settings, on features made
//   beforehand, so the anchor holds model time only.
//
// Counters: both times in seconds, the overhead (subject − anchor), the
// audio's length and the overhead budget, 5 % of the audio's length.
//
// The session has three voices on the system side and two at the
// microphone, turns of 6 to 14 s with pauses, in twelve 5-minute chunks.
// The encoder has the real model's shape and cost (generated beside the
// binary on the first run); the segmentation model is the generated one.

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "tavik/diarization/session_diarization.h"
#include "tavik/diarization/track_analysis.h"
#include "tavik/providers_local/ort/ort_env.h"
#include "tavik/providers_local/ort/session_options.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/voiceprints/fbank.h"
#include "tavik/voiceprints/segmentation.h"
#include "tavik/voiceprints/voiceprint_models.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ort = tavik::providers_local::ort;
namespace vt = tavik::voiceprints_testing;
using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t CHUNKS = 12;
constexpr std::uint32_t CHUNK_MS = 5 * 60 * 1000;
// 12 × 300,000 ms is 3,600,000, which fits 32 bits, and gives 3600 s. This is the length of the
// meeting, not of both tracks added up.
constexpr double AUDIO_S = CHUNKS * CHUNK_MS / 1000.0;
// The two limits shape the bare encoder's inputs in bare_inputs: a 300 ms turn is left out, a 12 s
// turn gives its first 8 s.
constexpr std::uint32_t MAX_EMBED_MS = 8000;
constexpr std::uint32_t MIN_EMBED_MS = 500;

// An exception from the work passes straight through, so a run that fails adds nothing to the
// caller's total.
template <typename Work>
double seconds_of(Work&& work) {
  const auto started = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// Turns a failed write into an exception, which the benchmark catches and reports as a skipped run
// with this text.
void check(const base::IoResult<void>& result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + result.error().to_string());
}

// The static initialiser generates the models on the first call, so whoever holds this path can
// count on the generation having run.
const fs::path& base_models() {
  static const fs::path path = [] {
    const fs::path target = TAVIK_BENCH_VOICEPRINT_MODELS;
    vt::generate_voiceprint_models(target, "base");
    tavik::bench::print_input_digest("voiceprint models", target);
    return target;
  }();
  return path;
}

// Times count from the start of the chunk, not of the session.
struct Turn {
  double hz = 0.0;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

// Turns of the given voices, 6 to 14 s each with 0.5 to 3 s pauses, over one chunk.
std::vector<Turn> chunk_turns(std::mt19937& random, const std::vector<double>& voices) {
  std::uniform_int_distribution<std::uint32_t> length(6000, 14000);
  std::uniform_int_distribution<std::uint32_t> pause(500, 3000);
  std::uniform_int_distribution<std::size_t> voice(0, voices.size() - 1);
  std::vector<Turn> turns;
  // With a first pause of 1000, a length of 10000 and a pause of 2000, the first turn is 1000 to
  // 11000 and the next starts at 13000. A turn that would reach the chunk's end is dropped, not
  // cut, so up to 17 s at the end can be without a voice. Turns never overlap and all end inside
  // the chunk, which track_audio and track_transcript rely on.
  for (std::uint32_t at = pause(random);;) {
    const std::uint32_t end = at + length(random);
    if (end >= CHUNK_MS) break;
    turns.push_back({voices[voice(random)], at, end});
    at = end + pause(random);
  }
  return turns;
}

// Lays a quiet noise floor of at most 0.003 either way over the whole chunk, then adds each turn's
// voice on top. The noise restarts from the same seed on every call, so all tracks share one floor
// and the audio depends on the turns alone.
std::vector<std::int16_t> track_audio(const std::vector<Turn>& turns) {
  std::vector<float> samples(vt::samples_of_ms(CHUNK_MS), 0.0f);
  std::uint32_t noise = 0x2545F491U;
  for (float& s : samples) {
    noise = noise * 1664525U + 1013904223U;
    s = (static_cast<float>(noise >> 16) / 65535.0f - 0.5f) * 0.006f;
  }
  for (const Turn& turn : turns) {
    const auto voice = vt::pulsed_voice(turn.hz, turn.end_ms - turn.start_ms);
    // Adds rather than assigns, so the noise floor goes on under the voice; the index is not
    // checked and depends on the turn lying inside the chunk.
    for (std::size_t i = 0; i < voice.size(); ++i) samples[vt::samples_of_ms(turn.start_ms) + i] += voice[i];
  }
  return vt::to_pcm16(samples);
}

// Each segment is drawn in by 200 ms at both ends, so a turn from 1000 to 7000 becomes 1200 to
// 6800. Turns last at least 6 s, so a segment cannot turn out empty or reversed.
transcript::TrackTranscript track_transcript(transcript::TrackKind kind, const std::vector<Turn>& turns) {
  transcript::TrackTranscript track;
  track.track = kind;
  for (const Turn& turn : turns) {
    transcript::Segment segment;
    segment.start_ms = turn.start_ms + 200;
    segment.end_ms = turn.end_ms - 200;
    segment.text = "words spoken in this turn";
    track.segments.push_back(std::move(segment));
  }
  return track;
}

// The generated session: its folder and what was written, kept in memory
// so every iteration starts from the same transcript.
struct BenchSession {
  // The folder and the track files lie inside this directory, so it has to last as long as their
  // paths are in use.
  testing::TempDir root;
  fs::path folder;
  recording::SessionManifest manifest;
  transcript::SessionTranscript transcript;
  std::vector<fs::path> track_files;

  // Puts the manifest and the transcript into the folder from memory and leaves the audio alone.
  // bench_session writes audio only, so this has to run before diarize_session_core is given the
  // folder.
  void write_documents() const {
    auto manifest_text = recording::encode_manifest(manifest);
    if (!manifest_text) throw std::runtime_error(manifest_text.error().to_string());
    check(sealfile::write_session_file(folder / session_store::MANIFEST_FILE, *manifest_text), "manifest");
    auto transcript_text = transcript::serialize_session_transcript(transcript);
    if (!transcript_text) throw std::runtime_error(transcript_text.error().to_string());
    check(sealfile::write_session_file(folder / "transcript.json", *transcript_text), "transcript");
  }
};

// Builds the session on the first call: for each chunk it draws the turns, writes both audio files
// from them and records the same turns in the manifest and transcript held in memory. Later calls
// return the same object.
const BenchSession& bench_session() {
  static const BenchSession* session = [] {
    auto* out = new BenchSession;
    out->folder = out->root / "sessions" / "tavik-bench";
    out->manifest.session_id = "tavik-bench";
    out->manifest.sample_rate = 16000;
    // The fixed seed repeats the same session from run to run. All chunks draw from this one
    // generator, system side first, so an added or reordered draw changes every turn after it and
    // makes the figures hard to compare with earlier ones.
    std::mt19937 random(56);
    const std::vector<double> remote = {vt::TONE_HZ[0], vt::TONE_HZ[1], vt::TONE_HZ[2]};
    // These two tones also occur in the system side's list, so the same tone can be heard on both
    // tracks.
    const std::vector<double> room = {vt::TONE_HZ[2], vt::TONE_HZ[0]};
    for (std::uint32_t index = 1; index <= CHUNKS; ++index) {
      const auto system_turns = chunk_turns(random, remote);
      const auto mic_turns = chunk_turns(random, room);
      for (const auto& [file, turns] : {std::pair{session_store::SYSTEM_WAV, system_turns},
                                        std::pair{session_store::MIC_WAV, mic_turns}}) {
        const fs::path path = out->folder / session_store::chunk_file_relative(index, file);
        fs::create_directories(path.parent_path());
        const auto pcm = track_audio(turns);
        check(sealfile::write_session_file(path, vt::wav_bytes({}, vt::pcm16_bytes(pcm))), path.string());
        out->track_files.push_back(path);
      }
      recording::ChunkManifest chunk;
      chunk.index = index;
      chunk.system_wav_relative = session_store::chunk_file_relative(index, session_store::SYSTEM_WAV);
      chunk.mic_wav_relative = session_store::chunk_file_relative(index, session_store::MIC_WAV);
      chunk.audio_samples = vt::samples_of_ms(CHUNK_MS);
      out->manifest.chunks.push_back(std::move(chunk));
      transcript::ChunkTranscript chunk_text;
      chunk_text.chunk_index = index;
      // The segments come from the very turns the audio was made of, so text and sound line up in
      // time.
      chunk_text.tracks = {track_transcript(transcript::TrackKind::System, system_turns),
                           track_transcript(transcript::TrackKind::Mic, mic_turns)};
      out->transcript.chunks.push_back(std::move(chunk_text));
    }
    return out;
  }();
  return *session;
}

// Takes everything after the first 44 bytes as 16-bit little-endian samples, so it suits only
// files with a plain 44-byte WAV header. The bytes 0x00 0x40 make 16384, which becomes 0.5.
std::vector<float> read_samples(const fs::path& path) {
  auto bytes = sealfile::read_session_file(path);
  if (!bytes) throw std::runtime_error(path.string() + ": " + bytes.error().to_string());
  std::vector<float> samples((bytes->size() - 44) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<std::uint8_t>((*bytes)[44 + 2 * i]);
    const auto hi = static_cast<std::uint8_t>((*bytes)[45 + 2 * i]);
    samples[i] = static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32768.0f;
  }
  return samples;
}

// The inputs of the bare runs: every segmentation window of every track
// file, and the features of every turn the library embeds.
struct BareInputs {
  std::vector<std::vector<float>> windows;
  std::vector<voiceprints::FbankMatrix> features;
};

// Does the file reading and feature work ahead of the timed part. The windows are cut straight
// from the audio files; the turns come from one diarize_track call per side on the session in
// memory, as the documents are not on disk yet.
BareInputs bare_inputs(const BenchSession& session) {
  BareInputs inputs;
  for (const fs::path& path : session.track_files) {
    const std::vector<float> samples = read_samples(path);
    // Windows start one second apart; the last, zero-padded, holds the tail.
    for (std::size_t start = 0;; start += 16000) {
      std::vector<float> window(voiceprints::SEGMENTATION_WINDOW_SAMPLES, 0.0f);
      // The subtraction is unsigned and must not wrap: the break below ends the loop before start
      // passes the end, provided a window is at least one step long.
      const std::size_t n = std::min(window.size(), samples.size() - start);
      std::copy_n(samples.begin() + static_cast<long>(start), n, window.begin());
      inputs.windows.push_back(std::move(window));
      // For a window of W samples and a file of W + 20000, the starts are 0, 16000 and 32000; the
      // third reaches the end, holds W - 12000 samples and keeps 12000 zeros.
      if (start + voiceprints::SEGMENTATION_WINDOW_SAMPLES >= samples.size()) break;
    }
  }
  diarization::DiarizeContext context{session.folder, session.transcript, session.manifest, nullptr, std::nullopt};
  for (const auto side : {diarization::TrackSide::System, diarization::TrackSide::Mic}) {
    auto analysis = diarization::diarize_track(context, side);
    if (!analysis) throw std::runtime_error(analysis.error().display());
    for (const auto& turn : analysis->turns) {
      const std::uint32_t length = turn.end_ms - turn.start_ms;
      if (length < MIN_EMBED_MS) continue;
      // The turn's times count from the start of its own chunk file, which turn.file selects.
      // Reading the file again for each turn costs nothing in the figures, as no timer is running.
      const std::vector<float> samples = read_samples(analysis->files[turn.file].path);
      const std::size_t from = vt::samples_of_ms(turn.start_ms);
      // At 16 kHz a 12 s turn starting at 30 s gives samples 480000 to 608000, which is 8 s. The
      // outer minimum stops a span at the end of the file.
      const std::size_t to = std::min(samples.size(), from + vt::samples_of_ms(std::min(length, MAX_EMBED_MS)));
      std::vector<float> span(samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(to));
      for (float& s : span) s *= 32768.0f;  // the features take the 16-bit scale
      inputs.features.push_back(voiceprints::compute_fbank(span));
    }
  }
  return inputs;
}

// Uses the library's own options builder and ONNX Runtime environment, so that the bare runs
// differ from the library in the code around the model and not in how the model is run.
Ort::Session bare_session(const fs::path& path, const ort::SessionSettings& settings) {
  auto options = ort::make_session_options(settings);
  if (!options) throw std::runtime_error(options.error());
  return Ort::Session(ort::environment(), path.c_str(), *options);
}

// Loads both models anew on each call but starts the clock only afterwards, so the returned
// seconds cover wrapping the inputs and running the models, not loading them.
double bare_runs(const BareInputs& inputs) {
  using voiceprints::VoiceprintModelKind;
  // These settings, and the encoder's below, have to follow the library's. If they drift apart,
  // the overhead counter also measures the difference in settings.
  Ort::Session segmentation = bare_session(
      base_models() / "segmentation-3.0.onnx",
      {.graph_level = ort::GraphLevel::Basic,
       .intra_threads = voiceprints::voiceprint_intra_threads(VoiceprintModelKind::Segmentation),
       .inter_threads = 1,
       .intra_op_spinning = true,
       .worker_threads = ort::WorkerThreads::Voiceprint});
  Ort::Session encoder = bare_session(
      base_models() / "model.onnx",
      {.graph_level = ort::GraphLevel::Layout,
       .intra_threads = voiceprints::voiceprint_intra_threads(VoiceprintModelKind::Embedding),
       .inter_threads = std::nullopt,
       .intra_op_spinning = true,
       .worker_threads = ort::WorkerThreads::Voiceprint});
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::AllocatorWithDefaultOptions allocator;
  // The names are owned by these smart pointers and freed through the allocator, so both have to
  // outlive the raw pointers used in the timed part.
  const auto segmentation_in = segmentation.GetInputNameAllocated(0, allocator);
  const auto segmentation_out = segmentation.GetOutputNameAllocated(0, allocator);
  const auto encoder_in = encoder.GetInputNameAllocated(0, allocator);
  const auto encoder_out = encoder.GetOutputNameAllocated(0, allocator);
  return seconds_of([&] {
    const char* in_name = segmentation_in.get();
    const char* out_name = segmentation_out.get();
    const std::array<std::int64_t, 3> window_shape = {1, 1,
                                                      static_cast<std::int64_t>(voiceprints::SEGMENTATION_WINDOW_SAMPLES)};
    for (const auto& window : inputs.windows) {
      // CreateTensor asks for a mutable pointer although the run only reads its input. The tensor
      // borrows this buffer without copying it, so the vector must stay alive and unchanged until
      // the run ends.
      auto& data = const_cast<std::vector<float>&>(window);
      const Ort::Value input = Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), window_shape.data(), 3);
      auto outputs = segmentation.Run(Ort::RunOptions{nullptr}, &in_name, &input, 1, &out_name, 1);
      benchmark::DoNotOptimize(outputs.front().GetTensorData<float>());
    }
    // From here the same two variables name the encoder's input and output; the segmentation runs
    // are all done.
    in_name = encoder_in.get();
    out_name = encoder_out.get();
    for (const auto& features : inputs.features) {
      auto& data = const_cast<std::vector<float>&>(features.values);
      // One turn per run, as rows by 80 values: 100 rows need 8000 floats in the matrix, or the
      // tensor cannot be made.
      const std::array<std::int64_t, 3> shape = {1, static_cast<std::int64_t>(features.rows), 80};
      const Ort::Value input = Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), shape.data(), 3);
      auto outputs = encoder.Run(Ort::RunOptions{nullptr}, &in_name, &input, 1, &out_name, 1);
      benchmark::DoNotOptimize(outputs.front().GetTensorData<float>());
    }
  });
}

// Prepares the session and the bare inputs once, then in each iteration times the library and the
// bare runs one after the other, so that both meet similar conditions on the machine.
void DiarizeOf60Minutes(benchmark::State& state) {
  // Held until the function returns, so preparation, subject and anchor all run under the same
  // limit on processors.
  const testing::PinnedCpus pinned(8);
  ::setenv("TAVIK_VOICEPRINT_DIR", base_models().c_str(), 1);
  double subject_s = 0.0;
  double anchor_s = 0.0;
  std::uint32_t speakers = 0;
  try {
    const BenchSession& session = bench_session();
    const BareInputs inputs = bare_inputs(session);
    state.counters["windows"] = static_cast<double>(inputs.windows.size());
    state.counters["embeddings"] = static_cast<double>(inputs.features.size());
    for (auto _ : state) {
      // Only the writing of the documents is kept out of the benchmark's own clock. The time it
      // reports covers the subject and the bare runs together, model loading included; diarize_s
      // and bare_s tell them apart.
      state.PauseTiming();
      session.write_documents();
      state.ResumeTiming();
      subject_s += seconds_of([&] {
        auto outcome = diarization::diarize_session_core({.folder = session.folder,
                                                          .session_id = "tavik-bench",
                                                          .requested = std::nullopt,
                                                          .track = diarization::TrackChoice::Both,
                                                          .enrolled = {},
                                                          .voice_match_tolerance = 65,
                                                          .live = nullptr});
        // Thrown inside the timed call, this skips the addition to subject_s and ends in the
        // handler below.
        if (!outcome) throw std::runtime_error(outcome.error().display());
        speakers = outcome->speakers;
      });
      anchor_s += bare_runs(inputs);
    }
  } catch (const std::exception& e) {
    // Failures in preparation and in the runs both end here, and returning leaves the averaged
    // counters unset, so no figures come from a partial run.
    state.SkipWithError(e.what());
    return;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["speakers"] = speakers;
  state.counters["diarize_s"] = subject_s / runs;
  state.counters["bare_s"] = anchor_s / runs;
  // With 200 s for the subject and 150 s for the anchor this is 50 s, to be read against a budget
  // of 180 s, 0.05 of 3600. The counters are only reported; nothing here fails when the budget is
  // exceeded.
  state.counters["overhead_s"] = (subject_s - anchor_s) / runs;
  state.counters["audio_s"] = AUDIO_S;
  state.counters["budget_s"] = 0.05 * AUDIO_S;
}
// Real time is used because the models may work on several threads, which the main thread's
// processor time would not show.
BENCHMARK(DiarizeOf60Minutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
