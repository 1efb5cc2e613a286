#include "tavik/providers_http/download_queue.h"

namespace tavik::providers_http {

DownloadQueue::DownloadQueue(std::filesystem::path file, std::filesystem::path models_dir)
    : m_file(std::move(file)), m_models_dir(std::move(models_dir)) {}

std::filesystem::path download_queue_path(const std::filesystem::path& settings_json, std::string_view machine_id) {
  return settings_json.parent_path() / ("downloads." + std::string(machine_id) + ".json");
}

std::shared_ptr<DownloadQueue> new_download_queue(std::filesystem::path file, std::filesystem::path models_dir) {
  return std::make_shared<DownloadQueue>(std::move(file), std::move(models_dir));
}

}  // namespace tavik::providers_http
