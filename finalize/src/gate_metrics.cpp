#include "gate_metrics.h"

#include <cmath>

#include "tavik/base/log.h"
#include "tavik/finalize/dedup.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::finalize {
namespace {

constexpr int GATE_VERSION = 2;

void write_level(json::Writer& writer, std::string_view key, const std::optional<float>& dbfs) {
  writer.key(key);
  if (dbfs && std::isfinite(*dbfs)) {
    writer.f32(*dbfs);
  } else {
    writer.null();
  }
}

std::string energy_gate_record(const transcript::EnergyGateReport& gate, bool applied) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("t_ms");
  writer.i64(-1);
  writer.key("kind");
  writer.string("energy_gate");
  writer.key("gate_version");
  writer.u64(GATE_VERSION);
  write_level(writer, "speech_dbfs", gate.stats.speech_dbfs);
  write_level(writer, "residue_dbfs", gate.stats.residue_dbfs);
  write_level(writer, "threshold_dbfs", gate.stats.threshold_dbfs);
  writer.key("speech_windows");
  writer.u64(gate.stats.speech_windows);
  writer.key("residue_windows");
  writer.u64(gate.stats.residue_windows);
  writer.key("applied");
  writer.boolean(applied);
  writer.key("dropped");
  writer.u64(gate.dropped);
  writer.end_object();
  return writer.take_result().value_or(std::string());
}

std::string segment_gate_record(const transcript::SegmentGateVerdict& verdict, std::uint32_t offset_ms) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("t_ms");
  writer.i64(static_cast<std::int64_t>(offset_ms) + verdict.start_ms);
  writer.key("kind");
  writer.string("segment_gate");
  writer.key("end_ms");
  writer.u64(static_cast<std::uint64_t>(offset_ms) + verdict.end_ms);
  write_level(writer, "peak_dbfs", verdict.measured ? std::optional<float>(verdict.peak_dbfs) : std::nullopt);
  writer.key("kept");
  writer.boolean(verdict.kept);
  writer.end_object();
  return writer.take_result().value_or(std::string());
}

}  // namespace

void write_gate_metrics(const std::filesystem::path& session_dir, bool enabled,
                        const transcript::EnergyGateReport& gate, bool applied) {
  if (!enabled) return;
  auto appender = sealfile::open_line_appender(session_dir / "metrics.jsonl");
  if (!appender) {
    TAVIK_LOG_WARN("recording::flight_recorder", "flight recorder open failed ({}) — metrics disabled",
                   appender.error().to_string());
    return;
  }
  std::vector<std::string> records{energy_gate_record(gate, applied)};
  const transcript::ChunkOffsets offsets = session_chunk_offsets(session_dir);
  for (const auto& verdict : gate.verdicts) {
    const auto offset = offsets.find(verdict.chunk_index);
    records.push_back(segment_gate_record(verdict, offset == offsets.end() ? 0 : offset->second));
  }
  for (const std::string& record : records) {
    if (auto appended = sealfile::append_sealed_line(*appender, record); !appended) {
      TAVIK_LOG_WARN("recording::flight_recorder", "flight recorder write failed: {}", appended.error().to_string());
      return;
    }
  }
}

}  // namespace tavik::finalize
