#pragma once
// The PulseAudio test daemon (pulse_daemon.h) for GoogleTest binaries: the
// first test of a process that asks for it (REQUIRE_PULSE_DAEMON) starts
// it, a global environment stops it after the last test, and tests that do
// not ask never pay for it. A machine where it cannot start fails every
// test that asks for it with the reason.

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

#include "tavik/audio_engine/device_event.h"
#include "tavik/audio_engine/testing/pulse_daemon.h"

namespace tavik::audio_engine::device_events {
// Readable events in test failure messages.
inline void PrintTo(const DeviceAdded& e, std::ostream* os) { *os << "DeviceAdded(" << e.key.value << ")"; }
inline void PrintTo(const DeviceRemoved& e, std::ostream* os) { *os << "DeviceRemoved(" << e.key.value << ")"; }
inline void PrintTo(const DefaultOutputChanged& e, std::ostream* os) {
  *os << "DefaultOutputChanged(" << (e.key ? e.key->value : "-") << ", " << int(e.output_class) << ")";
}
inline void PrintTo(const VolumeChanged& e, std::ostream* os) {
  *os << "VolumeChanged(" << e.key.value << ", " << e.volume << ", " << e.muted << ")";
}
inline void PrintTo(const StreamDied& e, std::ostream* os) { *os << "StreamDied(" << e.reason.text << ")"; }
}  // namespace tavik::audio_engine::device_events

namespace tavik::audio_engine::testing {

// Starts the daemon on the first call of the process; empty when it runs,
// else why it does not.
inline const std::string& ensure_pulse_daemon() {
  static std::once_flag once;
  std::call_once(once, [] { (void)start_pulse_daemon(); });
  return pulse_daemon_failure();
}

class PulseEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { stop_pulse_daemon(); }
};

// One registration per test binary, however many files include this.
inline ::testing::Environment* const g_pulse_environment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

}  // namespace tavik::audio_engine::testing

#define REQUIRE_PULSE_DAEMON()                                               \
  ASSERT_TRUE(::tavik::audio_engine::testing::ensure_pulse_daemon().empty()) \
      << "PulseAudio test daemon: " << ::tavik::audio_engine::testing::pulse_daemon_failure()
