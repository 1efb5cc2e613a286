#pragma once
// A private PulseAudio daemon for the tests and benchmarks that capture
// real audio: the audio engine's, the recorder's, the live pipeline's and
// the end-to-end tests. It runs with its own runtime and home folders in a
// temporary folder, only the modules below and no idle suspend; this
// process's PULSE_SERVER, XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH and HOME
// point at it, so nothing reaches a user's own sound server.
//
// Devices: two null outputs, "speakers" (form factor speaker, the default
// output) and "headset" (form factor headphone), and "virtual_mic", a
// microphone remapped from the headset's monitor (the default input):
// whatever plays on "headset" is heard by the virtual microphone, whatever
// plays on "speakers" is the system audio.
//
// GoogleTest binaries include pulse_harness.h, which starts the daemon once
// per test process; other programs call start_pulse_daemon themselves.
//
// Thread contract: start and stop on one thread, before and after the
// work; the helpers below may be called from any thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/audio_engine/capture_source.h"

namespace tavik::audio_engine::testing {

inline constexpr const char* SPEAKERS = "speakers";
inline constexpr const char* HEADSET = "headset";
inline constexpr const char* VIRTUAL_MIC = "virtual_mic";

// Starts the daemon and waits (at most 10 s) until it answers. Empty when
// it runs, else why it does not.
std::string start_pulse_daemon();
// Stops the daemon by its process id and removes its folder.
void stop_pulse_daemon();

// Empty when the daemon runs, else why it does not.
const std::string& pulse_daemon_failure();
// The daemon's temporary folder (for scratch files of the tests).
const std::filesystem::path& pulse_scratch_dir();
// The daemon's process id; -1 when it does not run. Tests stop and continue it
// (SIGSTOP, SIGCONT) to hold up what it delivers.
pid_t pulse_daemon_pid();

// The daemon's capture source with this node name ("virtual_mic",
// "headset.monitor"), as the audio engine lists it; none when not listed.
std::optional<CaptureSource> source_named(std::string_view node_name);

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
// Stops a program this process started, by its id.
void stop_program(pid_t pid);

// A module loaded into the daemon (pactl load-module) for as long as this
// lives; unloaded by its index at the end.
class DaemonModule {
 public:
  // The module's name and arguments ("module-null-sink",
  // "sink_name=usb"); none when the daemon refuses it.
  static std::optional<DaemonModule> load(const std::vector<std::string>& name_and_arguments);
  DaemonModule(DaemonModule&& other) noexcept : m_index(std::move(other.m_index)) { other.m_index.clear(); }
  DaemonModule& operator=(DaemonModule&&) = delete;
  ~DaemonModule();
  const std::string& index() const { return m_index; }

 private:
  explicit DaemonModule(std::string index) : m_index(std::move(index)) {}
  std::string m_index;
};

// An echo-cancel filter (module-echo-cancel): the source `source_name` is
// the virtual microphone with the echo of what its sink `sink_name` plays
// (on to `sink_master`) taken out, by the canceller `aec_method` (webrtc
// without its gain control when empty, so that the virtual microphone's
// level stays as the other tests expect it).
std::optional<DaemonModule> load_echo_canceller(const std::string& source_name, const std::string& sink_name,
                                                const std::string& aec_method = {},
                                                const std::string& sink_master = SPEAKERS);

// Speech (espeak-ng) as a WAV file in the scratch folder; one file per text.
std::filesystem::path make_speech(const std::string& text);
// A sine tone (sox) as a 48 kHz stereo WAV file in the scratch folder, at
// `amplitude` of full scale; one file per frequency, length and amplitude.
std::filesystem::path make_tone(double hz, double seconds, double amplitude = 0.5);

}  // namespace tavik::audio_engine::testing
