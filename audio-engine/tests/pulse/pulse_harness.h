#pragma once
// The capture tests' own PulseAudio daemon. A GoogleTest global
// environment starts a private daemon (its own runtime and home folders in
// a temporary folder, only the modules below, no idle suspend), points
// PULSE_SERVER at its socket, waits (bounded) until it answers, and stops
// it by its process id at the end. A machine where it cannot start fails
// every capture test with the reason.
//
// Devices: two null outputs, "speakers" (form factor speaker, the default)
// and "headset" (form factor headphone), and "virtual_mic", a microphone
// remapped from the headset's monitor: whatever plays on "headset" is
// heard by the virtual microphone.

#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/device_event.h"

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

inline constexpr const char* SPEAKERS = "speakers";
inline constexpr const char* HEADSET = "headset";
inline constexpr const char* VIRTUAL_MIC = "virtual_mic";

// Empty when the daemon runs, else why it does not.
const std::string& pulse_daemon_failure();
// The daemon's temporary folder (for scratch files of the tests).
const std::filesystem::path& pulse_scratch_dir();

// Starts a program (searched on PATH) with stdout and stderr to /dev/null.
// -1 when it cannot start.
pid_t spawn_program(const std::vector<std::string>& argv);
// Waits for a started program at most `timeout`, then kills it; its exit
// code, or nothing when it was killed or failed.
std::optional<int> wait_program(pid_t pid, std::chrono::milliseconds timeout);
// Runs a program to its end (bounded) and returns its standard output, or
// nothing when it failed.
std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Stops a program this test started, by its id.
void stop_program(pid_t pid);

// Speech (espeak-ng) as a WAV file in the scratch folder.
std::filesystem::path make_speech(const std::string& text);

}  // namespace tavik::audio_engine::testing
