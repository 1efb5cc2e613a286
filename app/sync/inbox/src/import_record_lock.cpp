#include "tavik/sync/inbox/import_record_lock.h"

namespace tavik::sync {

std::mutex& import_record_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace tavik::sync
