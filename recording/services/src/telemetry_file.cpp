#include "tavik/recorder_services/telemetry_file.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/json/json.h"
#include "tavik/json/writer.h"
#include "tavik/recorder_services/telemetry_record.h"
#include "tavik/recorder_services/wall_clock.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/session_store/session_files.h"
#include "tavik/session_store/session_layout.h"

namespace tavik::recorder_services {

JsonlSinkHandle open_telemetry_sink(const std::filesystem::path& session_dir) {
  auto sink = spawn_jsonl_writer(session_dir / session_store::TELEMETRY_FILE, TELEMETRY_THREAD);
  if (!sink) {
    TAVIK_LOG_WARN(log_target::TELEMETRY, "telemetry open failed ({}); this session records none",
                   sink.error().to_string());
    return disabled_sink();
  }
  return std::move(*sink);
}

void record_telemetry_stage(const std::filesystem::path& session_dir, std::string_view stage) {
  const std::string line = telemetry_record(now_unix_ms(), telemetry_events::Stage{std::string(stage)});
  auto appender = session_store::open_line_file_for_append(session_dir / session_store::TELEMETRY_FILE);
  if (!appender) {
    TAVIK_LOG_DEBUG(log_target::TELEMETRY, "telemetry stage {}: {}", stage, appender.error().to_string());
    return;
  }
  if (auto appended = sealfile::append_sealed_line(*appender, line); !appended) {
    TAVIK_LOG_DEBUG(log_target::TELEMETRY, "telemetry stage {}: {}", stage, appended.error().to_string());
  }
}

std::optional<std::string> trim_telemetry_line(std::string_view line, std::uint64_t cut_ms) {
  auto value = json::parse(line);
  if (!value) return std::nullopt;
  const json::Value* kind = value->find("kind");
  if (!value->is_object() || kind == nullptr || !kind->is_string() || kind->as_string() != "words") {
    return std::string(line);
  }
  json::Value* words = nullptr;
  if (auto it = value->as_object().find("words"); it != value->as_object().end()) words = &it->second;
  if (words == nullptr || !words->is_array()) return std::nullopt;
  json::Array kept;
  for (json::Value& entry : words->as_array()) {
    if (!entry.is_array() || entry.as_array().size() < 2) continue;
    const json::Value& start = entry.as_array()[1];
    if (start.type() == json::ValueType::UInt && start.as_u64() < cut_ms) kept.push_back(std::move(entry));
  }
  if (kept.empty()) return std::nullopt;
  *words = json::Value(std::move(kept));
  json::Writer writer(json::Style::Compact);
  writer.value(*value);
  auto text = writer.take_result();
  if (!text) return std::nullopt;
  return std::move(*text);
}

base::IoResult<void> trim_telemetry_words(const std::filesystem::path& session_dir, std::uint64_t cut_ms) {
  const std::filesystem::path path = session_dir / session_store::TELEMETRY_FILE;
  // Held from the read to the write, so no append lands in between.
  const auto lock = sealfile::lock_session_file(path);
  const std::optional<std::vector<std::string>> kept = TRY(telemetry_lines_cut_at(session_dir, cut_ms));
  if (!kept) return {};
  return session_store::write_line_file(path, *kept);
}

base::IoResult<std::optional<std::vector<std::string>>> telemetry_lines_cut_at(const std::filesystem::path& session_dir,
                                                                               std::uint64_t cut_ms) {
  auto lines = session_store::read_session_file_lines(session_dir / session_store::TELEMETRY_FILE);
  if (!lines) {
    if (lines.error().is(std::errc::no_such_file_or_directory)) return std::nullopt;
    return std::unexpected(std::move(lines).error());
  }
  std::vector<std::string> kept;
  for (const std::string& line : *lines) {
    if (auto trimmed = trim_telemetry_line(line, cut_ms)) kept.push_back(std::move(*trimmed));
  }
  return kept;
}

}  // namespace tavik::recorder_services
