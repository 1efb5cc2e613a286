// Read and write speed of manifest.json for a session of 1,000 chunks
// (about 83 hours of recording); bench_json gives the JSON layer's own
// throughput to compare with.

#include <benchmark/benchmark.h>

#include "tavik/recording/manifest_record.h"

namespace tavik::recording {
namespace {

// Every field comes from a constant or from the chunk's index, so two calls with the same count
// build equal manifests and runs stay comparable.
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
    // Chunks follow one another without gaps: chunk 1 runs from 1765901100 to 1765901400, which is
    // where chunk 2 starts.
    chunk.started_at_unix_seconds = manifest.created_at_unix_seconds + 300LL * i;
    chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + 300;
    chunk.duration_seconds = 300;
    // Pads the index to four digits by dropping the leading 1: 7 gives "10007", then "0007". This
    // holds up to 9999; 10000 would give "0000".
    const std::string folder = "chunks/" + std::to_string(10000 + i).substr(1) + "/";
    chunk.mic_wav_relative = folder + "mic.wav";
    chunk.system_wav_relative = folder + "system.wav";
    chunk.mic_aec_wav_relative = folder + "mic_aec.wav";
    chunk.mic_dn_wav_relative = folder + "mic_dn.wav";
    chunk.mic_host_ns = 1234567890123ULL * i;
    chunk.system_host_ns = 1234567890456ULL * i;
    // 300 s at 16,000 samples a second; the system track is 320 samples (20 ms) shorter, so the
    // two counts differ.
    chunk.mic_samples = 4800000;
    chunk.system_samples = 4799680;
    chunk.mic_voice_processed = (i % 2) == 0;
    chunk.mic_zero_samples = i;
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

// Encoded once, on the first call, and shared by the three benchmarks. Each calls it before its
// loop, so building the text is never timed.
const std::string& document() {
  static const std::string text = encode_manifest(make_manifest(1000)).value();
  return text;
}

void manifest_read(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // The parsed manifest is destroyed at the end of each pass, so the time includes freeing its
    // chunks and strings.
    auto manifest = parse_session_manifest(text);
    if (!manifest) state.SkipWithError(manifest.error().to_string().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void manifest_write(benchmark::State& state) {
  // Parsed outside the loop, which leaves only the encoding to be timed.
  const SessionManifest manifest = parse_session_manifest(document()).value();
  for (auto _ : state) {
    auto text = encode_manifest(manifest);
    benchmark::DoNotOptimize(text);
  }
  // The rate counts the shared document's length, not the length of each encoded result.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

// Each pass counts the text's bytes once though it is both parsed and encoded: 2 ms of reading
// plus 1 ms of writing would report one document per 3 ms.
void manifest_read_and_write(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto manifest = parse_session_manifest(text);
    auto written = encode_manifest(*manifest);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(manifest_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(manifest_write)->Unit(benchmark::kMicrosecond);
BENCHMARK(manifest_read_and_write)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavik::recording

BENCHMARK_MAIN();
