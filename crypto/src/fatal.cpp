#include "fatal.h"

#include <cstdio>
#include <cstdlib>

#include "tavik/base/log.h"

namespace tavik::crypto::detail {

void fatal(const char* what) {
  TAVIK_LOG_ERROR("crypto", "crypto: {}", what);
  std::fprintf(stderr, "tavik: crypto failure: %s\n", what);
  std::abort();
}

}  // namespace tavik::crypto::detail
