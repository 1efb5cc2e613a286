#pragma once
// The values one recording shares between the recorder and the threads it
// starts (supervisor, routing watcher, live pipeline, flight recorder):
// which microphone is active, the devices seen, the program's own volume
// writes, the microphone-change messages and the microphone's dead-air
// cells. Each is reference-counted and lives as long as its last holder.
//
// Thread contract: as each type says; every lock is held only for a copy
// or an update, never across a call to the capture engine.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tavik/audio_engine/channel.h"

namespace tavik::recorder_services {

// The microphone the recording captures now.
struct ActiveMic {
  std::string node_name;  // may be empty
  // The microphone the supervisor last failed over away from.
  std::optional<std::string> previous;
  std::uint32_t id = 0;
};

struct SharedActiveMic {
  std::mutex mutex;
  ActiveMic mic;

  ActiveMic get() {
    std::lock_guard lock(mutex);
    return mic;
  }
};

// Devices seen during the recording, by node name: the source id when a
// listing gave one, and the kind (1 for an output monitor, 0 for a
// microphone).
struct DeviceEntry {
  std::optional<std::uint32_t> id;
  std::uint8_t kind = 0;
};

struct DeviceRegistry {
  std::shared_mutex mutex;
  std::map<std::string, DeviceEntry> devices;
};

// One endpoint volume write of the program's own microphone gain control.
struct OwnVolumeWrite {
  std::uint32_t id = 0;
  float volume = 0;         // 0 … 1
  std::uint64_t at_ms = 0;  // milliseconds since the recording started
};

struct OwnVolumeWrites {
  std::mutex mutex;
  std::vector<OwnVolumeWrite> writes;
};

// Posted to the live pipeline's microphone gain control after every
// microphone switch (and on a re-baseline): the source it captures now.
struct MicChange {
  std::uint32_t id = 0;
  std::string node_name;
};
using MicChangeSender = audio_engine::Sender<MicChange>;
using MicChangeReceiver = audio_engine::Receiver<MicChange>;

// The microphone cells of the live pipeline's dead-air watchdog that the
// recorder sets on a microphone switch.
struct MicActivity {
  // Sample amplitude under which the microphone counts as dead air; 0 turns
  // the watchdog off.
  std::atomic<std::int16_t> dead_air_floor{0};
  // Milliseconds since the recording started when the signal was last above
  // the floor; at least 1 once set, 0 never.
  std::atomic<std::uint64_t> last_above_floor_ms{0};
};

// The default env_min when no per-device level is known.
inline constexpr float DEFAULT_ENV_MIN = 0.02F;

}  // namespace tavik::recorder_services
