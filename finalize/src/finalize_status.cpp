#include "tavik/finalize/finalize_status.h"

#include <array>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/recorder_services/telemetry_file.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/session_transcript.h"
#include "unix_time.h"

namespace tavik::finalize {
namespace {

// A holder that died with the lock held cannot leave a std::mutex
// unusable: the lock is released while its exception unwinds.
std::mutex g_status_lock;

// The two keys of manifest.json that tell whether a session is finished.
struct ManifestFinishView {
  std::optional<std::uint64_t> finalized_at_unix_seconds;
  bool interrupted = false;
};

const json::Record<ManifestFinishView>& json_record(json::Tag<ManifestFinishView>) {
  static const json::Record<ManifestFinishView> record(
      "ManifestFinishView",
      {
          json::field<&ManifestFinishView::finalized_at_unix_seconds>("finalized_at_unix_seconds").defaulted(),
          json::field<&ManifestFinishView::interrupted>("interrupted").defaulted(),
      });
  return record;
}

template <class T>
std::optional<T> read_small_record(const std::filesystem::path& path) {
  auto text = sealfile::read_session_file_text(path);
  if (!text) return std::nullopt;
  auto record = json::read<T>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

bool is_final_stage(std::string_view name) {
  return name == stage::DONE || name == stage::ERROR || name == stage::AWAITING_LABELS;
}

const json::Record<FinalizeStatus>& json_record(json::Tag<FinalizeStatus>) {
  static const json::Record<FinalizeStatus> record(
      "FinalizeStatus", {
                            json::field<&FinalizeStatus::stage>("stage"),
                            json::field<&FinalizeStatus::progress>("progress"),
                            json::field<&FinalizeStatus::message>("message").defaulted().omit_none(),
                            json::field<&FinalizeStatus::updated_at_unix>("updated_at_unix"),
                        });
  return record;
}

const json::Record<FinalizeRecovery>& json_record(json::Tag<FinalizeRecovery>) {
  static const json::Record<FinalizeRecovery> record(
      "FinalizeRecovery", {
                              json::field<&FinalizeRecovery::attempts>("attempts").defaulted(),
                              json::field<&FinalizeRecovery::failed>("failed").defaulted(),
                              json::field<&FinalizeRecovery::reason>("reason").defaulted().omit_none(),
                              json::field<&FinalizeRecovery::updated_at_unix>("updated_at_unix").defaulted(),
                          });
  return record;
}

std::unique_lock<std::mutex> lock_finalize_status() { return std::unique_lock(g_status_lock); }

void write_finalize_status_file(const std::filesystem::path& session_dir, std::string_view stage, float progress,
                                std::optional<std::string_view> message) {
  FinalizeStatus status{std::string(stage), progress,
                        message ? std::optional<std::string>(std::string(*message)) : std::nullopt, unix_seconds_now()};
  auto text = json::write(status);
  if (!text) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "finalize status encode failed: {}", text.error().to_string());
    return;
  }
  if (!sealfile::write_session_file(session_dir / FINALIZE_STATUS_FILE, *text)) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "finalize status sidecar write failed for {}", session_dir.string());
  }
}

void set_finalize_status(const std::filesystem::path& session_dir, std::string_view stage, float progress,
                         std::optional<std::string_view> message) {
  const auto lock = lock_finalize_status();
  write_finalize_status_file(session_dir, stage, progress, message);
}

std::optional<FinalizeStatus> read_finalize_status_file(const std::filesystem::path& session_dir) {
  return read_small_record<FinalizeStatus>(session_dir / FINALIZE_STATUS_FILE);
}

std::optional<FinalizeStatus> read_finalize_status(const std::filesystem::path& session_dir) {
  auto status = read_finalize_status_file(session_dir);
  if (!status || is_final_stage(status->stage)) return status;
  // A run of the session in progress (a retry or a resume of a session
  // finalized before) is what the stored stage shows, whatever the
  // manifest says.
  if (is_finalize_running(session_dir.filename().string())) return status;
  const auto view = read_small_record<ManifestFinishView>(session_dir / "manifest.json");
  if (view && view->finalized_at_unix_seconds && !view->interrupted) {
    return FinalizeStatus{std::string(stage::DONE), 1.0f, std::nullopt, status->updated_at_unix};
  }
  return status;
}

std::string finalize_status_json(const std::optional<FinalizeStatus>& status) {
  if (!status) return "null";
  // A status made of text and numbers always writes.
  return json::write(*status).value_or("null");
}

void write_finalize_recovery(const std::filesystem::path& session_dir, const FinalizeRecovery& record) {
  auto text = json::write(record);
  if (!text) return;
  if (!sealfile::write_session_file(session_dir / FINALIZE_RECOVERY_FILE, *text)) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "finalize recovery sidecar write failed for {}", session_dir.string());
  }
}

FinalizeRecovery read_finalize_recovery(const std::filesystem::path& session_dir) {
  return read_small_record<FinalizeRecovery>(session_dir / FINALIZE_RECOVERY_FILE).value_or(FinalizeRecovery{});
}

void clear_finalize_recovery(const std::filesystem::path& session_dir) {
  (void)syncsafe::syncsafe_remove_file(session_dir / FINALIZE_RECOVERY_FILE);
}

std::chrono::steady_clock::time_point finalize_stage(FinalizeProgressSink& sink,
                                                     const std::optional<std::filesystem::path>& session_dir,
                                                     std::chrono::steady_clock::time_point previous_start,
                                                     std::optional<std::string_view> previous_stage,
                                                     std::string_view stage, float progress,
                                                     std::optional<std::string_view> message) {
  const auto now = std::chrono::steady_clock::now();
  const float elapsed_s = now > previous_start ? std::chrono::duration<float>(now - previous_start).count() : 0.0f;
  if (previous_stage)
    TAVIK_LOG_INFO(log_target::FINALIZE, "finalize stage {} took {:.1f}s", *previous_stage, elapsed_s);
  TAVIK_LOG_INFO(log_target::FINALIZE, "finalize stage {} starting (progress {:.2f})", stage, progress);
  if (session_dir) {
    set_finalize_status(*session_dir, stage, progress, message);
    recorder_services::record_telemetry_stage(*session_dir, stage);
  }
  sink.report(StageUpdate{std::string(stage),
                          message ? std::optional<std::string>(std::string(*message)) : std::nullopt, progress});
  return std::chrono::steady_clock::now();
}

void transcription_progress(const std::filesystem::path& session_dir, std::size_t done, std::size_t total) {
  const float progress = total == 0 ? 0.15f : 0.15f + 0.45f * (static_cast<float>(done) / static_cast<float>(total));
  set_finalize_status(session_dir, stage::TRANSCRIBING, progress, fmt::format("transcribed {}/{} chunks", done, total));
}

bool is_transcript_valid(const std::filesystem::path& path) {
  auto bytes = sealfile::read_session_file_bytes(path);
  if (!bytes) return false;
  auto transcript = transcript::parse_session_transcript(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!transcript) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "finalize: {} is corrupt ({}); regenerating", path.string(),
                   transcript.error().to_string());
    return false;
  }
  return true;
}

}  // namespace tavik::finalize
