#include "tavik/recorder_services/flight_recorder.h"

#include <cmath>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/json/writer.h"

namespace tavik::recorder_services {
namespace {

json::Value number(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(nullptr); }
json::Value number(float value) { return number(static_cast<double>(value)); }

template <class T>
json::Value optional_number(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_floating_point_v<T>) {
    return number(*value);
  } else {
    return json::Value(*value);
  }
}

// Device names come from the audio server: a line must stay valid JSON
// whatever bytes they hold.
json::Value text(std::string_view value) {
  return base::is_valid_utf8(value) ? json::Value(value) : json::Value(base::utf8_lossy(value));
}

}  // namespace

JsonlSinkHandle open_flight_recorder(bool enabled, const std::filesystem::path& session_dir) {
  if (!enabled) return disabled_sink();
  auto sink = spawn_jsonl_writer(session_dir / FLIGHT_RECORDER_FILE, FLIGHT_RECORDER_THREAD);
  if (!sink) {
    TAVIK_LOG_WARN(log_target::FLIGHT_RECORDER, "flight recorder open failed ({}) — metrics disabled",
                   sink.error().to_string());
    return disabled_sink();
  }
  return std::move(*sink);
}

void write_flight_record(const JsonlSink& sink, std::int64_t t_ms, std::string_view kind, json::Value fields) {
  if (!sink.enabled()) return;
  json::Object record;
  record.emplace("t_ms", t_ms);
  record.emplace("kind", kind);
  if (fields.is_object()) {
    for (auto& [key, value] : fields.as_object()) record.insert_or_assign(key, std::move(value));
  }
  json::Writer writer(json::Style::Compact);
  writer.value(json::Value(std::move(record)));
  send_jsonl_line(sink, writer.take_text());
}

void record_session_info(const JsonlSink& sink, std::string_view mic, std::uint32_t mic_source_id,
                         std::string_view system, std::uint32_t sample_rate, std::optional<float> speech_env_min_seed,
                         bool voice_processed) {
  if (!sink.enabled()) return;
  write_flight_record(sink, 0, "session",
                      json::Object{{"mic", text(mic)},
                                   {"mic_source_id", mic_source_id},
                                   {"mic_voice_processed", voice_processed},
                                   {"sample_rate", sample_rate},
                                   {"speech_env_min_seed", optional_number(speech_env_min_seed)},
                                   {"system", text(system)}});
}

void record_mic_switch(const JsonlSink& sink, std::uint32_t to_source_id, std::optional<float> speech_env_min_seed,
                       bool voice_processed) {
  if (!sink.enabled()) return;
  write_flight_record(sink, -1, "mic_switch",
                      json::Object{{"mic_voice_processed", voice_processed},
                                   {"speech_env_min_seed", optional_number(speech_env_min_seed)},
                                   {"to_source_id", to_source_id}});
}

void record_agc_metrics(const JsonlSink& sink, std::int64_t t_ms, std::string_view track, float gain, float env,
                        float peak, float env_min) {
  if (!sink.enabled()) return;
  write_flight_record(sink, t_ms, "agc",
                      json::Object{{"env", number(env)},
                                   {"env_min", number(env_min)},
                                   {"gain", number(gain)},
                                   {"peak", number(peak)},
                                   {"track", text(track)}});
}

void record_clock_divergence(const JsonlSink& sink, std::int64_t t_ms, std::uint64_t mic_ns, std::uint64_t system_ns,
                             std::uint64_t mic_sample, std::uint64_t system_sample, std::int64_t base_samples,
                             std::int64_t divergence_samples) {
  if (!sink.enabled()) return;
  write_flight_record(sink, t_ms, "clock",
                      json::Object{{"base_samples", base_samples},
                                   {"divergence_samples", divergence_samples},
                                   {"mic_ns", mic_ns},
                                   {"mic_sample", mic_sample},
                                   {"system_ns", system_ns},
                                   {"system_sample", system_sample}});
}

void record_aec_metrics(const JsonlSink& sink, std::int64_t t_ms, bool active, bool engaged,
                        std::uint64_t underrun_frames, const AecStatistics& statistics) {
  if (!sink.enabled()) return;
  write_flight_record(sink, t_ms, "aec",
                      json::Object{{"active", active},
                                   {"delay_ms", optional_number(statistics.delay_ms)},
                                   {"engaged", engaged},
                                   {"erl_db", optional_number(statistics.erl_db)},
                                   {"erle_db", optional_number(statistics.erle_db)},
                                   {"residual_echo", optional_number(statistics.residual_echo)},
                                   {"underrun_frames", underrun_frames}});
}

void record_aec_probe(const JsonlSink& sink, std::int64_t t_ms, std::int64_t offset, float ratio, bool applied) {
  if (!sink.enabled()) return;
  write_flight_record(sink, t_ms, "aec_probe",
                      json::Object{{"applied", applied}, {"offset", offset}, {"ratio", number(ratio)}});
}

void record_energy_gate(const JsonlSink& sink, const EnergyGateVerdict& verdict) {
  if (!sink.enabled()) return;
  write_flight_record(sink, -1, "energy_gate",
                      json::Object{{"applied", verdict.applied},
                                   {"dropped", verdict.dropped},
                                   {"gate_version", verdict.gate_version},
                                   {"residue_dbfs", optional_number(verdict.residue_dbfs)},
                                   {"residue_windows", verdict.residue_windows},
                                   {"speech_dbfs", optional_number(verdict.speech_dbfs)},
                                   {"speech_windows", verdict.speech_windows},
                                   {"threshold_dbfs", optional_number(verdict.threshold_dbfs)}});
}

void record_segment_gate(const JsonlSink& sink, std::int64_t t_ms, std::int64_t end_ms, std::optional<float> peak_dbfs,
                         bool kept) {
  if (!sink.enabled()) return;
  write_flight_record(sink, t_ms, "segment_gate",
                      json::Object{{"end_ms", end_ms}, {"kept", kept}, {"peak_dbfs", optional_number(peak_dbfs)}});
}

}  // namespace tavik::recorder_services
