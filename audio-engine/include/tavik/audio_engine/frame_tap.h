#pragma once
// The live pipeline's tap on a capture track. Frames cross from the capture
// thread to the listener through a lock-free single-producer ring of fixed
// capacity, so handing a frame on never blocks and never allocates. When
// the listener falls so far behind that the ring is full, the frame is not
// handed on and counted as dropped.
//
// Thread contract: the sender is used by one thread at a time (the track's
// capture thread, under the FrameTap's lock); the receiver by one thread at
// a time (the listener).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "tavik/audio_engine/audio_format.h"
#include "tavik/audio_engine/spsc_ring.h"

namespace tavik::audio_engine {

// One 20 ms frame as the tap delivers it.
struct CaptureFrame {
  // The frame went into the track's writer while a chunk was open.
  bool written = false;
  // Index of the open chunk; meaningful only when written.
  std::uint32_t chunk_index = 0;
  // Position of the frame's first sample in the chunk's track file, in
  // samples; meaningful only when written.
  std::uint64_t chunk_offset = 0;
  Frame samples{};
  // Samples this stream handed to the tap before this frame.
  std::uint64_t stream_offset = 0;
  // Capture time of the first sample in nanoseconds; 0 until known.
  std::uint64_t host_ns = 0;
};

// Default ring size: 512 frames, a little over 10 s of audio.
inline constexpr std::size_t FRAME_TAP_CAPACITY = 512;

namespace detail {
struct FrameTapState {
  explicit FrameTapState(std::size_t capacity) : ring(capacity) {}
  SpscRing<CaptureFrame> ring;
  std::atomic<bool> receiver_alive{true};
  std::atomic<std::uint64_t> dropped_full{0};
};
}  // namespace detail

enum class TapSend { Sent, Full, Gone };

class FrameTapSender {
 public:
  explicit FrameTapSender(std::shared_ptr<detail::FrameTapState> state) : m_state(std::move(state)) {}
  TapSend send(const CaptureFrame& frame) const;
  bool receiver_alive() const { return m_state->receiver_alive.load(std::memory_order_acquire); }
  // Frames the ring has room for at this moment (more, never fewer, once
  // the listener takes some).
  std::size_t room() const;

 private:
  std::shared_ptr<detail::FrameTapState> m_state;
};

class FrameTapReceiver {
 public:
  explicit FrameTapReceiver(std::shared_ptr<detail::FrameTapState> state) : m_state(std::move(state)) {}
  FrameTapReceiver(FrameTapReceiver&&) noexcept = default;
  FrameTapReceiver& operator=(FrameTapReceiver&&) noexcept = default;
  FrameTapReceiver(const FrameTapReceiver&) = delete;
  FrameTapReceiver& operator=(const FrameTapReceiver&) = delete;
  ~FrameTapReceiver();

  // Takes the oldest frame when one is waiting.
  bool try_recv(CaptureFrame& out);
  // Waits until a frame arrives, the stop token fires or max_wait passes
  // (polling every millisecond); false when no frame came.
  bool recv_for(CaptureFrame& out, std::chrono::milliseconds max_wait, std::stop_token stop = {});
  // Frames the capture thread could not hand on because the ring was full.
  std::uint64_t dropped_full() const;

 private:
  std::shared_ptr<detail::FrameTapState> m_state;
};

// A new tap channel with room for `capacity` frames.
std::pair<FrameTapSender, FrameTapReceiver> make_frame_tap_channel(std::size_t capacity = FRAME_TAP_CAPACITY);

// The track's tap cell: a lock around an optional sender. Empty while
// nobody listens. The lock is taken per frame but only contended when the
// capture loop swaps the listener in or out.
struct FrameTap {
  std::mutex mutex;
  std::optional<FrameTapSender> sender;
  // Samples of a capture gap's silence not yet handed on: the tap carries
  // silence in whole frames, and the part of a frame left over goes with
  // the next gap.
  std::uint64_t silence_owed = 0;
};

}  // namespace tavik::audio_engine
