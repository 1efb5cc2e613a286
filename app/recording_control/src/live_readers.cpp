// The live transcript reader of the page.

#include "tavik/recording_control/live_readers.h"

#include <fmt/format.h>

#include "tavik/foundation/profile.h"
#include "tavik/json/writer.h"
#include "tavik/live_names/live_slots.h"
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
    if (line.final) live_names::write_live_line(w, line.track, line.start_ms, line.end_ms, line.text);
  }
  w.end_array();
  return w.take_text();
}

}  // namespace tavik::recording_control
