#include "gate_metrics.h"

#include "tavik/finalize/dedup.h"
#include "tavik/recorder_services/flight_recorder.h"

namespace tavik::finalize {

void write_gate_metrics(const std::filesystem::path& session_dir, bool enabled,
                        const transcript::EnergyGateReport& gate, bool applied) {
  if (!enabled) return;
  // The recording's own flight recorder: its records share one line form
  // (keys in byte order, floats as the recorder writes them) and its
  // writer, sealed in a sealed session. Dropping the sink writes what is
  // queued before it returns.
  const recorder_services::JsonlSinkHandle sink = recorder_services::open_flight_recorder(true, session_dir);
  if (!sink->enabled()) return;
  recorder_services::record_energy_gate(
      *sink, recorder_services::EnergyGateVerdict{.gate_version = 2,
                                                  .speech_dbfs = gate.stats.speech_dbfs,
                                                  .residue_dbfs = gate.stats.residue_dbfs,
                                                  .threshold_dbfs = gate.stats.threshold_dbfs,
                                                  .speech_windows = gate.stats.speech_windows,
                                                  .residue_windows = gate.stats.residue_windows,
                                                  .applied = applied,
                                                  .dropped = gate.dropped});
  const transcript::ChunkOffsets offsets = session_chunk_offsets(session_dir);
  for (const auto& verdict : gate.verdicts) {
    const auto offset = offsets.find(verdict.chunk_index);
    const std::int64_t base = offset == offsets.end() ? 0 : static_cast<std::int64_t>(offset->second);
    recorder_services::record_segment_gate(*sink, base + verdict.start_ms, base + verdict.end_ms,
                                           verdict.measured ? std::optional<float>(verdict.peak_dbfs) : std::nullopt,
                                           verdict.kept);
  }
}

}  // namespace tavik::finalize
