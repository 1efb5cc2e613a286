#include "tavik/shell/openmp_start.h"

#include <unistd.h>

#include <cstdlib>

namespace tavik::shell {

bool start_with_openmp_settings(char** argv) {
  // Set by the user, or by this program before it started itself again.
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return true;
  // On two processors a spinning worker keeps its lowered partner from
  // moving off a processor another program keeps busy: a 0.6 s decode took
  // 29 s. Sleeping workers cost a few per cent on idle processors.
  ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
  ::setenv("OMP_NUM_THREADS", "1", 1);
  ::execv("/proc/self/exe", argv);
  return false;
}

}  // namespace tavik::shell
