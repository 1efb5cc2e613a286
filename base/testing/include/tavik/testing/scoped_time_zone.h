#pragma once
// Test helper: the process runs in the time zone named (a TZ value) until
// the helper goes out of scope.

#include <time.h>

#include "tavik/testing/scoped_env.h"

namespace tavik::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    m_env.set("TZ", tz);
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    m_env.restore();
    ::tzset();
  }

 private:
  ScopedEnv m_env;
};

}  // namespace tavik::testing
