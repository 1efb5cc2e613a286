#pragma once
// The queue of model downloads of this machine: one entry per model id,
// kept in a per-machine file beside settings.json. The application state
// holds the one shared handle from start-up on.
//
// Thread contract: every function may be called from any thread; the
// entries are guarded by the queue's own mutex.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::providers_http {

// Which routine installs a download: the built-in language model ("llm"),
// a speech model ("asr") or SpeechAnalyzer assets ("sa-assets").
enum class DownloadKind { Llm, Asr, SaAssets };

// One queued download, in the order of its fields in the queue file.
struct QueueEntry {
  DownloadKind kind = DownloadKind::Asr;
  std::string id;
  std::uint32_t attempts = 0;  // failed attempts so far
  std::optional<std::string> last_error;

  friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

class DownloadQueue {
 public:
  DownloadQueue(std::filesystem::path file, std::filesystem::path models_dir);
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Both fixed at creation.
  const std::filesystem::path& file() const { return m_file; }
  const std::filesystem::path& models_dir() const { return m_models_dir; }

  // A copy of the entries in queue order, taken under the queue's lock.
  std::vector<QueueEntry> entries() const;

 private:
  const std::filesystem::path m_file;
  const std::filesystem::path m_models_dir;
  mutable std::mutex m_mutex;
  std::vector<QueueEntry> m_entries;
};

// The queue file of this machine: "downloads.<machine id>.json" in the
// folder of settings.json, so every machine sharing a profile keeps its own.
std::filesystem::path download_queue_path(const std::filesystem::path& settings_json, std::string_view machine_id);

// An empty queue for the file and the profile's models folder; the disk is
// not touched (the queue is loaded when the download worker starts).
std::shared_ptr<DownloadQueue> new_download_queue(std::filesystem::path file, std::filesystem::path models_dir);

}  // namespace tavik::providers_http
