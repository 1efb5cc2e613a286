#pragma once
// The microphone preview meters: while the user picks or checks a
// microphone, the page asks for a live level of one capture source under a
// request id of its own (start_mic_meter) and ends it with stop_mic_meter.
// Each meter runs on a thread of its own and reports
//   "mic-level:<requestId>"        {"rms": linear RMS of the latest block}
//   "mic-meter-error:<requestId>"  the error text, when it cannot start or
//                                  its stream is lost (the meter then ends)
// The registry holds one entry per request id: a second start under the
// same id stops the older meter, and a meter that ends removes only its own
// entry, never a newer meter's of the same id.
//
// Before a recording opens capture, release_all stops every meter and
// waits (bounded) for them to let go of their devices.
//
// Thread contract: every member may be called from any thread; the events
// are sent from the meter threads. The destructor stops and joins them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/level_meter.h"
#include "tavik/recording_control/recording_control.h"

namespace tavik::recording_control {

struct MicMeterServices {
  // The level events.
  EventSink emit;
  // "mic-meter-error:<request id>" with the failure's text.
  NamedEventSink emit_named;
  std::function<audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>()> list_sources =
      audio_engine::list_capture_sources;
  // Runs one meter until the stop token fires; the PulseAudio meter.
  std::function<audio_engine::AudioResult<void>(const audio_engine::CaptureSource&, std::stop_token,
                                                const std::function<void(const audio_engine::LevelReading&)>&)>
      run_meter = [](const audio_engine::CaptureSource& source, std::stop_token stop,
                     const std::function<void(const audio_engine::LevelReading&)>& on_level) {
        return audio_engine::run_level_meter_stream(source, std::move(stop), on_level);
      };
};

class MicMeters {
 public:
  explicit MicMeters(MicMeterServices services);
  ~MicMeters();
  MicMeters(const MicMeters&) = delete;
  MicMeters& operator=(const MicMeters&) = delete;

  // start_mic_meter: never fails; problems arrive as "mic-meter-error:".
  void start(const std::string& request_id, std::uint32_t source_id);
  // stop_mic_meter: ends the meter of that id; nothing when none runs.
  void stop(std::string_view request_id);
  // release_preview_meters: stops every meter and waits until all have
  // ended, at most `limit` (then logs the ids still holding a device).
  void release_all(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The request ids that have a running meter, in byte order.
  std::vector<std::string> running() const;

 private:
  struct Entry {
    std::uint64_t generation = 0;
    std::stop_source stop;
  };
  void run(const std::string& request_id, std::uint64_t generation, std::uint32_t source_id, std::stop_token stop);
  void forget(const std::string& request_id, std::uint64_t generation);
  void reap_ended_threads();

  MicMeterServices m_services;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, Entry, std::less<>> m_registry;
  std::uint64_t m_next_generation = 1;
  // Meter threads that have not ended yet (a stopped meter may still hold
  // its device for a moment after its entry is gone).
  std::size_t m_alive = 0;
  // The meter threads, ended ones joined at the next start.
  struct Thread {
    std::uint64_t generation = 0;
    std::jthread thread;
  };
  std::mutex m_threads_mutex;
  std::vector<Thread> m_threads;
  std::vector<std::uint64_t> m_ended;
};

}  // namespace tavik::recording_control
