/*
 * Hands each caller the same lock, made on first use.
 */
#include "staged_folder_lock.h"

namespace tavik::sync {

std::shared_mutex& staged_folder_lock() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace tavik::sync
