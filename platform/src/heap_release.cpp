#include "tavik/platform/heap_release.h"

#include <malloc.h>

namespace tavik::platform {

bool release_free_heap() { return ::malloc_trim(0) == 1; }

}  // namespace tavik::platform
