#pragma once
// The end of the process when the CPU runners cannot be built or have
// gone: finishing work would otherwise hang or run at the wrong priority
// without anyone noticing.

#include <cstdio>
#include <cstdlib>

#include "tavik/base/log.h"

namespace tavik::transcript::detail {

inline constexpr const char* CPU_LOG_TARGET = "transcript::cpu";

[[noreturn]] inline void cpu_fatal(const char* message) {
  TAVIK_LOG_ERROR(CPU_LOG_TARGET, "{}", message);
  std::fprintf(stderr, "fatal: %s\n", message);
  std::abort();
}

}  // namespace tavik::transcript::detail
