#include "tavik/platform/descriptor_reserve.h"

#include <sys/resource.h>

namespace tavik::platform {

bool in_descriptor_reserve(int fd, std::size_t reserve) {
  rlimit limit{};
  if (fd < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  // Descriptors 0 to fd are taken: fewer than `reserve` may be left.
  return static_cast<rlim_t>(fd) + reserve >= limit.rlim_cur;
}

}  // namespace tavik::platform
