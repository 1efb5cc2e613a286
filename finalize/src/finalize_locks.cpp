#include "tavik/finalize/finalize_locks.h"

namespace tavik::finalize {

std::mutex& gap_patch_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex& session_folder_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace tavik::finalize
