#include "tavik/platform/heap_release.h"

#include <malloc.h>

namespace tavik::platform {

void bound_free_heap() {
  // Setting either stops the allocator from raising both.
  ::mallopt(M_MMAP_THRESHOLD, BOUND_MMAP_BYTES);
  ::mallopt(M_TRIM_THRESHOLD, BOUND_TRIM_BYTES);
}

bool release_free_heap() { return ::malloc_trim(0) == 1; }

}  // namespace tavik::platform
