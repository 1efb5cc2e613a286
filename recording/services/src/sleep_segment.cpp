#include "tavik/recorder_services/sleep_segment.h"

#include "tavik/session_store/manifest_access.h"

namespace tavik::recorder_services {

session_store::RecordingResult<void> mark_post_sleep_segment(const std::filesystem::path& session_dir) {
  // update_manifest writes only when the text changed, so an unchanged
  // manifest is left alone.
  auto updated = session_store::update_manifest_at(session_dir, [](recording::SessionManifest& m) {
    for (auto it = m.recording_segments.rbegin(); it != m.recording_segments.rend(); ++it) {
      if (it->stopped_at_unix_seconds) continue;
      it->reason = SYSTEM_SLEEP_REASON;
      return;
    }
  });
  if (!updated) return std::unexpected(std::move(updated).error());
  return {};
}

}  // namespace tavik::recorder_services
