#include "tavik/finalize/finalize_stamp.h"

#include "file_checks.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::finalize {

void stamp_finalized_manifest(const FinalizeContext& context, const std::filesystem::path& manifest_path) {
  const std::filesystem::path folder = manifest_path.parent_path();
  if (folder.empty()) return;
  const std::string session_id = folder.filename().string();
  if (base::is_valid_utf8(session_id) && context.await_live_names) {
    context.await_live_names(session_id, LIVE_NAMES_DEADLINE);
  }
  auto session = session_store::read_manifest(folder);
  if (!session) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "finalize stamp for {} failed: {}", base::utf8_lossy(folder.string()),
                   session.error().to_string());
    return;
  }
  // The interrupted mark stays as launch-time recovery left it.
  if (auto stamped = session_store::finish_manifest(*session, session->manifest.interrupted); !stamped) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "finalize stamp for {} failed: {}", base::utf8_lossy(folder.string()),
                   stamped.error().to_string());
  }
}

void mark_session_complete(const FinalizeContext& context, std::string_view session_id) {
  const std::filesystem::path manifest = context.session_dir(session_id) / "manifest.json";
  if (!is_file(manifest)) return;
  stamp_finalized_manifest(context, manifest);
}

}  // namespace tavik::finalize
