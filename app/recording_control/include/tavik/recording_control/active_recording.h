#pragma once
// The recording that runs now, and the coordination around it.
//
// ActiveRecordingHandle holds the one ActiveRecording behind its mutex while
// a recording exists. Stop and cancel take the value out (the handle is
// empty from then on) and tear it down on a thread of their own; pause,
// resume, the snapshot and the tick work on it under the mutex.
//
// TeardownGate counts recordings that were started and whose teardown has
// not ended. Every ActiveRecording carries a TeardownSlot; the count drops
// when the slot goes, so a teardown that fails or unwinds still releases it,
// and a start waits (with a limit) until the count is zero.
//
// Thread contract: any thread. No two of the handle's mutex and the gate's
// mutex are held together; no event is emitted under either.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tavik/recorder/recorder.h"
#include "tavik/sealfile/key_store.h"

namespace tavik::recording_control {

// The reference from which the page runs its recording clock: the audio
// recorded when the anchor was taken and, while running, the wall time.
struct ClockAnchor {
  bool running = false;
  std::int64_t since_unix_ms = 0;
  std::uint64_t recorded_ms = 0;
};

class TeardownGate;

// One recording's place in the teardown count; leaving it (destruction)
// subtracts one and wakes every waiting start.
class TeardownSlot {
 public:
  TeardownSlot() = default;
  explicit TeardownSlot(std::shared_ptr<TeardownGate> gate) : m_gate(std::move(gate)) {}
  TeardownSlot(TeardownSlot&& other) noexcept = default;
  TeardownSlot& operator=(TeardownSlot&& other) noexcept;
  TeardownSlot(const TeardownSlot&) = delete;
  TeardownSlot& operator=(const TeardownSlot&) = delete;
  ~TeardownSlot() { leave(); }

  void leave();

 private:
  std::shared_ptr<TeardownGate> m_gate;
};

class TeardownGate : public std::enable_shared_from_this<TeardownGate> {
 public:
  // Adds one recording to the count.
  TeardownSlot enter();
  // Waits until the count is zero; false when `limit` passed first.
  bool wait_until_clear(std::chrono::milliseconds limit);
  std::size_t count() const;

 private:
  friend class TeardownSlot;
  void leave();

  mutable std::mutex m_mutex;
  std::condition_variable m_cleared;
  std::size_t m_count = 0;
};

struct ActiveRecording {
  std::unique_ptr<recorder::Recorder> recorder;
  ClockAnchor anchor;
  std::string live_mode_label;
  // Keeps the session's cached key while the recording runs (also across a
  // lock of the vault); handed to the finalize when the recording stops.
  std::optional<sealfile::SessionKeyPin> key_pin;
  std::int64_t started_at_unix_seconds = 0;
  bool single_local_speaker = true;
  // The session id the recording was started with (the folder's name).
  std::string session_id;
  TeardownSlot teardown;
};

class ActiveRecordingHandle {
 public:
  std::mutex& mutex() { return m_mutex; }
  // Under mutex():
  std::optional<ActiveRecording>& slot() { return m_slot; }

  // Takes the recording out, leaving the handle empty.
  std::optional<ActiveRecording> take();
  bool holds_recording();

 private:
  std::mutex m_mutex;
  std::optional<ActiveRecording> m_slot;
};

}  // namespace tavik::recording_control
