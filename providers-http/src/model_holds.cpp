// The process-wide holds on model ids: installs of one model, and an
// install and a delete of it, never overlap.

#include <condition_variable>
#include <map>
#include <mutex>

#include "tavik/providers_http/model_download.h"

namespace tavik::providers_http {

namespace {

struct Holds {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, HoldPurpose, std::less<>> held;
};

Holds& holds() {
  static Holds instance;
  return instance;
}

}  // namespace

ModelHold::~ModelHold() {
  Holds& all = holds();
  {
    std::lock_guard lock(all.mutex);
    all.held.erase(m_id);
  }
  all.released.notify_all();
}

std::unique_ptr<ModelHold> acquire_model_hold(std::string_view id, HoldPurpose purpose, bool no_wait) {
  Holds& all = holds();
  std::unique_lock lock(all.mutex);
  for (;;) {
    const auto found = all.held.find(id);
    if (found == all.held.end()) break;
    if (no_wait && found->second == HoldPurpose::Install) return nullptr;
    all.released.wait(lock);
  }
  all.held.emplace(std::string(id), purpose);
  return std::make_unique<ModelHold>(std::string(id));
}

}  // namespace tavik::providers_http
