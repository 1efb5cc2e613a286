#pragma once
// The PulseAudio test daemon (pulse_daemon.h) as a GoogleTest global
// environment: including this header in a test binary starts the daemon
// once per test process, before the first test, and stops it after the
// last. A machine where it cannot start fails every test that asks for it
// (REQUIRE_PULSE_DAEMON) with the reason.

#include <gtest/gtest.h>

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
inline void PrintTo(const StreamDied& e, std::ostream* os) { *os << "StreamDied(" << e.reason << ")"; }
}  // namespace tavik::audio_engine::device_events

namespace tavik::audio_engine::testing {

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const std::string failure = start_pulse_daemon(); !failure.empty()) {
      FAIL() << "PulseAudio test daemon: " << failure;
    }
  }
  void TearDown() override { stop_pulse_daemon(); }
};

// One registration per test binary, however many files include this.
inline ::testing::Environment* const g_pulse_environment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

}  // namespace tavik::audio_engine::testing

#define REQUIRE_PULSE_DAEMON()                                                \
  ASSERT_TRUE(::tavik::audio_engine::testing::pulse_daemon_failure().empty()) \
      << "PulseAudio test daemon: " << ::tavik::audio_engine::testing::pulse_daemon_failure()
