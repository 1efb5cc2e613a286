#pragma once
// The energy gate's diagnostic records in the session's metrics.jsonl,
// written through the recording's flight recorder (its line form and
// writer) only when this machine's debug level asks for diagnostics.

#include <filesystem>

#include "tavik/transcript/energy_gate.h"

namespace tavik::finalize {

// One "energy_gate" record (t_ms -1), then one "segment_gate" record per
// gated segment at its time on the session timeline. Nothing when
// `enabled` is false; a file that cannot be opened is logged and skipped.
void write_gate_metrics(const std::filesystem::path& session_dir, bool enabled,
                        const transcript::EnergyGateReport& gate, bool applied);

}  // namespace tavik::finalize
