#pragma once
// The clocks of frame placement. Capture times of frames and the writer's
// opening time are nanoseconds of one monotonic clock (CLOCK_MONOTONIC,
// which is also what the capture back end stamps its packets with); 0 means
// that no time is known.

#include <cstdint>

namespace tavik::audio_engine {

class CaptureClock {
 public:
  virtual ~CaptureClock() = default;
  // The capture-time clock in nanoseconds; 0 when it cannot be read.
  virtual std::uint64_t counter_ns() const = 0;
  // The monotonic clock that measures the delay of a first frame without
  // capture time, in nanoseconds.
  virtual std::uint64_t monotonic_ns() const = 0;
};

// The system's clocks. Any thread.
const CaptureClock& system_capture_clock();

}  // namespace tavik::audio_engine
