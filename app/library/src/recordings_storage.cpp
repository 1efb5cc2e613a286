#include "tavik/library/recordings_storage.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/session_folders.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

const json::Record<RecordingsStats>& json_record(json::Tag<RecordingsStats>) {
  using R = RecordingsStats;
  static const json::Record<R> record("RecordingsStats",
                                      {
                                          json::field<&R::session_count>("session_count"),
                                          json::field<&R::wav_bytes>("wav_bytes"),
                                          json::field<&R::opus_bytes>("opus_bytes"),
                                          json::field<&R::deletable_session_count>("deletable_session_count"),
                                          json::field<&R::deletable_bytes>("deletable_bytes"),
                                      });
  return record;
}

const json::Record<RecordingsDeleteResult>& json_record(json::Tag<RecordingsDeleteResult>) {
  using R = RecordingsDeleteResult;
  static const json::Record<R> record("RecordingsDeleteResult",
                                      {
                                          json::field<&R::deleted_sessions>("deleted_sessions"),
                                          json::field<&R::freed_bytes>("freed_bytes"),
                                      });
  return record;
}

const json::Record<DeleteProgress>& json_record(json::Tag<DeleteProgress>) {
  using R = DeleteProgress;
  static const json::Record<R> record("DeleteProgress", {
                                                            json::field<&R::done>("done"),
                                                            json::field<&R::total>("total"),
                                                            json::field<&R::current>("current"),
                                                        });
  return record;
}

namespace {

// Every folder directly inside the sessions folder, whatever it holds;
// links are no folders here.
std::expected<std::vector<fs::path>, AppError> list_recording_folders(const fs::path& profile) {
  const fs::path root = foundation::sessions_path(profile);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return std::vector<fs::path>{};
  std::vector<fs::path> folders;
  fs::directory_iterator it(root, error);
  if (error) return std::unexpected(AppError::io(error.message()));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(AppError::io(error.message()));
    if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
  }
  if (error) return std::unexpected(AppError::io(error.message()));
  return folders;
}

// The sizes the listing reports of the regular "*.wav" files below
// chunks/ (the extension compared exactly); unreadable entries count 0.
std::uint64_t wav_bytes_of(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  const fs::path chunks = folder / "chunks";
  if (!fs::is_directory(fs::symlink_status(chunks, error))) return 0;
  fs::recursive_directory_iterator it(chunks, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    if (it->path().extension() != ".wav") continue;
    const auto size = it->file_size(entry_error);
    if (!entry_error) total += size;
  }
  return total;
}

std::uint64_t opus_bytes_of(const fs::path& folder) {
  std::error_code error;
  const auto size = fs::file_size(folder / "meeting.opus", error);
  return error ? 0 : size;
}

// The identity of a file as stat gives it; none when it cannot be read.
struct ArchiveStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const ArchiveStamp&) const = default;
};

std::optional<ArchiveStamp> archive_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ArchiveStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size),
                      std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The archives found to decode whole in this run, by path and identity: a
// statistics call after a deletion decodes only what is new or changed.
struct DecodedArchives {
  std::mutex mutex;
  std::map<fs::path, ArchiveStamp> good;
};

DecodedArchives& decoded_archives() {
  static DecodedArchives archives;
  return archives;
}

// meeting.opus decodes from its first to its last packet. Decoded samples
// are dropped as they come.
bool archive_decodes(const fs::path& folder) {
  const fs::path path = folder / "meeting.opus";
  const auto before = archive_stamp(path);
  if (!before) return false;
  DecodedArchives& archives = decoded_archives();
  {
    std::lock_guard lock(archives.mutex);
    if (const auto found = archives.good.find(path); found != archives.good.end() && found->second == *before) {
      return true;
    }
  }
  auto decoded = compress::stream_decode_ogg_opus(
      path, [](std::uint8_t, std::span<const std::int16_t>) -> base::IoResult<void> { return {}; });
  if (!decoded) {
    TAVIK_LOG_WARN(log_target::RECORDINGS, "{}: the chunk audio is kept, meeting.opus does not decode: {}",
                   folder_name_text(folder), decoded.error().to_string());
    return false;
  }
  std::lock_guard lock(archives.mutex);
  archives.good.insert_or_assign(path, *before);
  return true;
}

// Whether nothing works on the session now.
bool is_idle(const std::string& id, const SessionBusy& busy) {
  return !(busy && busy(id)) && !finalize::is_finalize_running(id);
}

// Whether the chunk audio may go: it exists, nothing works on the session
// now, its manifest reads and says it is finalized, and its compressed
// audio is there and decodes whole, so it can stand in for the chunks.
// The statistics and the deletion ask the same question, so what the page
// is told is deletable is what a deletion deletes.
bool is_deletable(const fs::path& folder, std::uint64_t wav_bytes, const SessionBusy& busy) {
  if (wav_bytes == 0) return false;
  if (!is_idle(folder_name_text(folder), busy)) return false;
  const auto manifest = read_manifest_in_folder(folder);
  if (!manifest || !manifest->finalized_at_unix_seconds) return false;
  return is_file(folder / "meeting.opus") && archive_decodes(folder);
}

// The chunk entries keep their times and lengths, so the session's length
// and timeline stay, but name no audio file any more.
void forget_chunk_files(const fs::path& folder) {
  auto updated = session_store::update_manifest_at(folder, [](recording::SessionManifest& manifest) {
    for (recording::ChunkManifest& chunk : manifest.chunks) {
      chunk.mic_wav_relative.clear();
      chunk.system_wav_relative.clear();
      chunk.mic_aec_wav_relative.reset();
      chunk.mic_dn_wav_relative.reset();
    }
  });
  if (!updated) {
    TAVIK_LOG_WARN(log_target::RECORDINGS, "{}: the chunk audio was deleted but the manifest could not be updated: {}",
                   folder_name_text(folder), updated.error().to_string());
  }
}

}  // namespace

std::expected<RecordingsStats, AppError> recordings_stats_scan(const fs::path& profile, const SessionBusy& busy) {
  auto folders = list_recording_folders(profile);
  if (!folders) return std::unexpected(std::move(folders.error()));
  RecordingsStats stats;
  for (const fs::path& folder : *folders) {
    const std::uint64_t wav = wav_bytes_of(folder);
    ++stats.session_count;
    stats.wav_bytes += wav;
    stats.opus_bytes += opus_bytes_of(folder);
    if (is_deletable(folder, wav, busy)) {
      ++stats.deletable_session_count;
      stats.deletable_bytes += wav;
    }
  }
  return stats;
}

std::expected<RecordingsDeleteResult, AppError> recordings_delete_all(
    const fs::path& profile, const SessionBusy& busy, const std::function<void(const DeleteProgress&)>& progress) {
  auto folders = list_recording_folders(profile);
  if (!folders) return std::unexpected(std::move(folders.error()));
  std::vector<fs::path> deletable;
  for (const fs::path& folder : *folders) {
    if (is_deletable(folder, wav_bytes_of(folder), busy)) deletable.push_back(folder);
  }

  RecordingsDeleteResult result;
  DeleteProgress report{.done = 0, .total = static_cast<std::uint32_t>(deletable.size()), .current = {}};
  for (const fs::path& folder : deletable) {
    const std::string id = folder_name_text(folder);
    // The finalize slot keeps a finalize from starting while the chunks go.
    // A session a recording or finalize took meanwhile keeps its chunks but
    // still counts as done, so the page's progress reaches its total.
    auto slot = finalize::claim_finalize_slot(id);
    if (!slot || (busy && busy(id))) {
      ++report.done;
      report.current = id;
      if (progress) progress(report);
      continue;
    }
    const std::uint64_t wav = wav_bytes_of(folder);
    const fs::path chunks = folder / "chunks";
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(chunks, error))) {
      if (auto removed = syncsafe::syncsafe_remove_dir_all(chunks); !removed) {
        return std::unexpected(AppError::io(removed.error().to_string()));
      }
      if (auto made = syncsafe::syncsafe_create_dir_all(chunks); !made) {
        return std::unexpected(AppError::io(made.error().to_string()));
      }
    }
    forget_chunk_files(folder);
    ++report.done;
    report.current = id;
    if (progress) progress(report);
    result.freed_bytes += wav;
    ++result.deleted_sessions;
  }
  return result;
}

}  // namespace tavik::library
