#include "tavik/recording/live_transcript_line.h"

#include "tavik/base/log.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::recording {

const json::UnitEnum<LiveTrack>& json_enum(json::Tag<LiveTrack>) {
  static const json::UnitEnum<LiveTrack> names{{"mic", LiveTrack::Mic}, {"system", LiveTrack::System}};
  return names;
}

const json::UnitEnum<LiveLineKind>& json_enum(json::Tag<LiveLineKind>) {
  static const json::UnitEnum<LiveLineKind> names{{"final", LiveLineKind::Final}, {"interim", LiveLineKind::Interim}};
  return names;
}

const json::Record<LiveWord>& json_record(json::Tag<LiveWord>) {
  static const json::Record<LiveWord> record("Word", {
                                                         json::field<&LiveWord::text>("text"),
                                                         json::field<&LiveWord::start_ms>("start_ms"),
                                                         json::field<&LiveWord::end_ms>("end_ms"),
                                                     });
  return record;
}

const json::Record<LiveTranscriptLine>& json_record(json::Tag<LiveTranscriptLine>) {
  using L = LiveTranscriptLine;
  static const json::Record<L> record("LiveTranscriptLine",
                                      {
                                          json::field<&L::track>("track"),
                                          json::field<&L::start_ms>("start_ms"),
                                          json::field<&L::end_ms>("end_ms"),
                                          json::field<&L::text>("text"),
                                          json::field<&L::final>("final"),
                                          json::field<&L::received_at_unix>("received_at_unix"),
                                          json::field<&L::received_at_ms>("received_at_ms").defaulted(),
                                          json::field<&L::engine>("engine").defaulted(),
                                          json::field<&L::model>("model").defaulted(),
                                          json::field<&L::kind>("kind").defaulted(),
                                          json::field<&L::words>("words").defaulted().omit_empty(),
                                      });
  return record;
}

json::Result<std::string> serialize_live_transcript_line(const LiveTranscriptLine& line) {
  return json::write(line, json::Style::Compact);
}

base::IoResult<std::vector<LiveTranscriptLine>> read_live_transcript_lines(const std::filesystem::path& path) {
  auto lines = sealfile::read_session_lines(path);
  if (!lines) return std::unexpected(std::move(lines).error());
  std::vector<LiveTranscriptLine> out;
  for (const sealfile::SessionLine& line : *lines) {
    if (!line.record) {
      TAVIK_LOG_WARN("recording::live_transcript", "live_transcript line {} undecodable: {}", line.line_number,
                     line.record.error().to_string());
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(line.record->data()), line.record->size());
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto parsed = json::read<LiveTranscriptLine>(text);
    if (!parsed) {
      TAVIK_LOG_WARN("recording::live_transcript", "live_transcript line {} undecodable: {}", line.line_number,
                     parsed.error().to_string());
      continue;
    }
    out.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace tavik::recording
