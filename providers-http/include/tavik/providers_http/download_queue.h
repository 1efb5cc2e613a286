#pragma once
// The queue of model downloads of this machine, kept in a per-machine file
// beside settings.json. The application state holds the one shared handle
// from start-up on; so far the handle knows its file and the models folder,
// and the downloads themselves are not built yet.
//
// Thread contract: every function may be called from any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tavik::providers_http {

class DownloadQueue {
 public:
  DownloadQueue(std::filesystem::path file, std::filesystem::path models_dir);
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Both fixed at creation.
  const std::filesystem::path& file() const { return m_file; }
  const std::filesystem::path& models_dir() const { return m_models_dir; }

 private:
  const std::filesystem::path m_file;
  const std::filesystem::path m_models_dir;
};

// The queue file of this machine: "downloads.<machine id>.json" in the
// folder of settings.json, so every machine sharing a profile keeps its own.
std::filesystem::path download_queue_path(const std::filesystem::path& settings_json, std::string_view machine_id);

// An empty queue for the file and the profile's models folder; the disk is
// not touched (the queue is loaded when the download worker starts).
std::shared_ptr<DownloadQueue> new_download_queue(std::filesystem::path file, std::filesystem::path models_dir);

}  // namespace tavik::providers_http
