// Read and write speed of the JSON layer on session manifests: about 200 KB
// (325 chunks) and 1,000 chunks (about 83 hours of recording, 615 KB),
// beside the generic parse, a skip over the whole text and nlohmann-json's
// parse and dump of the same text.

#include <benchmark/benchmark.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tavik/recording/manifest_record.h"

namespace tavik::recording {
namespace {

// The content depends on chunk_count alone, so two runs with the same count measure the same text.
// A count of 0 gives an empty chunk list but still eight speakers.
SessionManifest make_manifest(std::uint32_t chunk_count) {
  SessionManifest manifest;
  manifest.session_id = "6f1c2a9e-3b7d-4c55-9a10-2e8f4d6b7c31";
  manifest.meeting_id = "0b4f8e52-2c1a-4d3e-8f70-5a6b7c8d9e0f";
  manifest.created_at_unix_seconds = 1765900800;
  manifest.sample_rate = 16000;
  manifest.mic_source_node_name = "alsa_input.usb-Headset-00.mono-fallback";
  manifest.mic_source_description = "USB Headset Mic";
  manifest.system_source_node_name = "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor";
  manifest.system_source_description = "Monitor of Built-in Audio";
  manifest.aec_mode = AecMode::Always;
  for (std::uint32_t i = 1; i <= chunk_count; ++i) {
    ChunkManifest chunk;
    chunk.index = i;
    // Chunks lie end to end: chunk 1 runs from 1765901100 to 1765901400, which is where chunk 2
    // starts. The LL suffix keeps the product in 64 bits.
    chunk.started_at_unix_seconds = manifest.created_at_unix_seconds + 300LL * i;
    chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + 300;
    chunk.duration_seconds = 300;
    // Adding 10000 and dropping the first digit pads the number to four digits: 7 becomes "10007",
    // then "0007". This holds for indexes up to 9999.
    const std::string folder = "chunks/" + std::to_string(10000 + i).substr(1) + "/";
    chunk.mic_wav_relative = folder + "mic.wav";
    chunk.system_wav_relative = folder + "system.wav";
    chunk.mic_aec_wav_relative = folder + "mic_aec.wav";
    chunk.mic_dn_wav_relative = folder + "mic_dn.wav";
    // The ULL factor makes this a 64-bit product; at chunk 1000 it is about 1.2e15, far beyond 32
    // bits.
    chunk.mic_host_ns = 1234567890123ULL * i;
    chunk.system_host_ns = 1234567890456ULL * i;
    chunk.mic_samples = 4800000;
    // 320 samples short of the microphone's 4800000 (300 s at 16000 Hz), so the two tracks differ
    // by 20 ms.
    chunk.system_samples = 4799680;
    // Alternates by index so that both true and false occur in the text.
    chunk.mic_voice_processed = (i % 2) == 0;
    chunk.mic_zero_samples = i;
    // Half the zero count, rounded down, so the longest run stays within the total: chunk 5 has 5
    // zero samples and a run of 2.
    chunk.mic_longest_zero_run = i / 2;
    chunk.audio_samples = 4800000;
    manifest.chunks.push_back(std::move(chunk));
  }
  for (std::uint32_t cluster = 0; cluster < 8; ++cluster) {
    manifest.speaker_map.push_back({.cluster_id = cluster,
                                    .display_name = "Speaker " + std::to_string(cluster),
                                    .email = std::nullopt,
                                    .voiceprint_id = std::nullopt,
                                    .match_confidence = 0.75F,
                                    .contact_id = std::nullopt,
                                    .extra = {}});
  }
  return manifest;
}

// The pretty manifest.json text of a session with this many chunks.
const std::string& document(std::int64_t chunks) {
  // The library may enter a benchmark function several times while it settles the iteration count;
  // the cache spares a new encode each time. Inserting into a std::map leaves existing entries in
  // place, so references handed out earlier stay valid. There is no lock, so calls must come from
  // one thread.
  static std::map<std::int64_t, std::string> texts;
  auto it = texts.find(chunks);
  if (it == texts.end()) {
    it = texts.emplace(chunks, encode_manifest(make_manifest(static_cast<std::uint32_t>(chunks))).value()).first;
  }
  return it->second;
}

// Call it after the timing loop, when iterations() holds the full count. The library wants the
// total, not a per-iteration size: 1000 iterations over 200000 bytes are reported as 200 MB.
void count_bytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void manifest_read(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    auto manifest = parse_session_manifest(text);
    if (!manifest) state.SkipWithError(manifest.error().to_string().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  count_bytes(state, text.size());
}

void manifest_write(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  // Parsed before the loop, so the measured time covers encoding alone.
  const SessionManifest manifest = parse_session_manifest(text).value();
  for (auto _ : state) {
    auto written = encode_manifest(manifest);
    benchmark::DoNotOptimize(written);
  }
  count_bytes(state, text.size());
}

void manifest_read_and_write(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    auto manifest = parse_session_manifest(text);
    auto written = encode_manifest(*manifest);
    benchmark::DoNotOptimize(written);
  }
  // The text's size is counted once per round trip although it is both read and written, so this
  // rate is not directly comparable with the read or write rate alone.
  count_bytes(state, text.size());
}

// Builds the generic value without filling a SessionManifest; set against manifest_read on the
// same text, it shows what the typed route costs or saves.
void generic_parse(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  count_bytes(state, text.size());
}

void skip_only(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    // A new reader each time, so that every skip starts at the first byte of the text.
    json::Reader reader(text);
    auto status = reader.skip_value();
    benchmark::DoNotOptimize(status);
  }
  count_bytes(state, text.size());
}

void nlohmann_parse(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  count_bytes(state, text.size());
}

void nlohmann_dump_pretty(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  const auto value = nlohmann::json::parse(text);
  for (auto _ : state) {
    // Indents by two spaces. The rate below is still reckoned on the source text's size, not on
    // the size of this output.
    auto written = value.dump(2);
    benchmark::DoNotOptimize(written);
  }
  count_bytes(state, text.size());
}

// Argument: the number of chunks.
BENCHMARK(manifest_read)->Arg(325)->Arg(1000)->Unit(benchmark::kMicrosecond);
// Each Arg is a separate run whose value reaches the function as state.range(0) and from there
// picks the cached text.
BENCHMARK(manifest_write)->Arg(325)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(manifest_read_and_write)->Arg(325)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(generic_parse)->Arg(325)->Unit(benchmark::kMicrosecond);
BENCHMARK(skip_only)->Arg(325)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmann_parse)->Arg(325)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmann_dump_pretty)->Arg(325)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavik::recording

BENCHMARK_MAIN();
