/*
 * Supplies the capture code with nanosecond times from the system's monotonic clock. Both readings
 * use the same clock, so they can be compared directly and don't jump when the wall time is set.
 */
#include "tavik/audio_engine/capture_clock.h"

#include <time.h>

namespace tavik::audio_engine {
namespace {

std::uint64_t read_ns(clockid_t id) {
  timespec ts{};
  // Zero stands for a failed reading; the sign check keeps negative seconds from wrapping into a
  // huge unsigned time.
  if (::clock_gettime(id, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

class SystemCaptureClock final : public CaptureClock {
 public:
  std::uint64_t counter_ns() const override { return read_ns(CLOCK_MONOTONIC); }
  std::uint64_t monotonic_ns() const override { return read_ns(CLOCK_MONOTONIC); }
};

}  // namespace

const CaptureClock& system_capture_clock() {
  static const SystemCaptureClock clock;
  return clock;
}

}  // namespace tavik::audio_engine
