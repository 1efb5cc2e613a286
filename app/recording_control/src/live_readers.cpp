// The live transcript reader of the page.

#include "tavik/recording_control/live_readers.h"

#include <fmt/format.h>

#include "tavik/foundation/profile.h"
#include "tavik/json/writer.h"
#include "tavik/live_pipeline/live_transcript_file.h"

namespace tavik::recording_control {

std::expected<std::string, foundation::AppError> read_live_transcript(const std::filesystem::path& profile_dir,
                                                                      std::string_view session_id) {
  const auto path = foundation::session_dir(profile_dir, session_id) / "live_transcript.jsonl";
  std::error_code ec;
  // No file yet (or a folder in its place) is no transcript, not an error.
  if (!std::filesystem::is_regular_file(path, ec)) return std::string("[]");
  auto lines = live_pipeline::read_live_transcript_lines(path);
  if (!lines) {
    return std::unexpected(
        foundation::AppError::config(fmt::format("read live transcript: {}", lines.error().to_string())));
  }
  json::Writer w;
  w.begin_array();
  for (const auto& line : *lines) {
    if (!line.final) continue;
    w.begin_object();
    w.key("track");
    w.string(line.track == recording::LiveTrack::System ? "system" : "mic");
    w.key("start_ms");
    w.u64(line.start_ms);
    w.key("end_ms");
    w.u64(line.end_ms);
    w.key("text");
    w.string(line.text);
    w.end_object();
  }
  w.end_array();
  return w.take_text();
}

}  // namespace tavik::recording_control
