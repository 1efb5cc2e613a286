#pragma once
// The flight recorder: metrics.jsonl in the session folder, the numbers of
// the audio path for diagnosis (the devices at start, each microphone
// switch, the live echo canceller's, gain's and clocks' state every 5 s,
// each alignment probe, and the energy gate's verdicts at finalize). The
// program never reads it back.
//
// The flight recorder is a JsonlSink: a disabled sink when diagnostics are
// off or the file cannot be opened, so writers never test whether it
// exists. Each line is one compact JSON object with its keys in byte order,
// "t_ms" (the record's position in milliseconds, -1 for none) and "kind"
// among them. 32-bit floats are widened to 64 bits and written in the
// shortest form that reads back to that value (a 32-bit 0.15 is
// 0.15000000596046448); a non-finite float and an absent value are null.
//
// Thread contract: every operation from any thread; none blocks (a full
// queue loses the line, see JsonlSink).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tavik/json/value.h"
#include "tavik/recorder_services/jsonl_sink.h"

namespace tavik::recorder_services {

inline constexpr const char* FLIGHT_RECORDER_FILE = "metrics.jsonl";
inline constexpr const char* FLIGHT_RECORDER_THREAD = "tavik-metrics";

// A disabled sink when `enabled` is false (no file is made) or when the
// file cannot be opened (WARN "flight recorder open failed (...) — metrics
// disabled" under recording::flight_recorder).
JsonlSinkHandle open_flight_recorder(bool enabled, const std::filesystem::path& session_dir);

// The common writer: "t_ms" and "kind" and, when `fields` is an object, its
// members (any other value is dropped).
void write_flight_record(const JsonlSink& sink, std::int64_t t_ms, std::string_view kind, json::Value fields);

// The canceller's own figures of an aec record; each null when absent.
struct AecStatistics {
  std::optional<double> erl_db;
  std::optional<double> erle_db;
  std::optional<double> residual_echo;
  std::optional<std::uint32_t> delay_ms;
};

// The energy gate's verdict of one transcript dedup run.
struct EnergyGateVerdict {
  std::uint32_t gate_version = 2;
  std::optional<float> speech_dbfs;
  std::optional<float> residue_dbfs;
  std::optional<float> threshold_dbfs;
  std::uint64_t speech_windows = 0;
  std::uint64_t residue_windows = 0;
  bool applied = false;
  std::uint64_t dropped = 0;
};

// "session", t_ms 0: the devices the recording started with.
void record_session_info(const JsonlSink& sink, std::string_view mic, std::uint32_t mic_source_id,
                         std::string_view system, std::uint32_t sample_rate, std::optional<float> speech_env_min_seed,
                         bool voice_processed);
// "mic_switch", t_ms -1.
void record_mic_switch(const JsonlSink& sink, std::uint32_t to_source_id, std::optional<float> speech_env_min_seed,
                       bool voice_processed);
// "agc": the live digital gain of a track ("mic" or "system").
void record_agc_metrics(const JsonlSink& sink, std::int64_t t_ms, std::string_view track, float gain, float env,
                        float peak, float env_min);
// "clock": the two streams' anchors and offsets, in samples and host ns.
void record_clock_divergence(const JsonlSink& sink, std::int64_t t_ms, std::uint64_t mic_ns, std::uint64_t system_ns,
                             std::uint64_t mic_sample, std::uint64_t system_sample, std::int64_t base_samples,
                             std::int64_t divergence_samples);
// "aec": the live echo canceller's state.
void record_aec_metrics(const JsonlSink& sink, std::int64_t t_ms, bool active, bool engaged,
                        std::uint64_t underrun_frames, const AecStatistics& statistics);
// "aec_probe": one alignment probe's measurement.
void record_aec_probe(const JsonlSink& sink, std::int64_t t_ms, std::int64_t offset, float ratio, bool applied);
// "energy_gate", t_ms -1.
void record_energy_gate(const JsonlSink& sink, const EnergyGateVerdict& verdict);
// "segment_gate": one judged segment on the session timeline.
void record_segment_gate(const JsonlSink& sink, std::int64_t t_ms, std::int64_t end_ms, std::optional<float> peak_dbfs,
                         bool kept);

}  // namespace tavik::recorder_services
