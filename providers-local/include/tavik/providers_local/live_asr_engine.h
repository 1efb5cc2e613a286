#pragma once
// The live speech interface: a session consumes one track's audio frames
// while a meeting is recorded and sends live events (interim and final
// text, statistics, warnings, errors) to the live pipeline. Recording
// control builds a primary engine and at most one fallback; the live
// pipeline's per-track task starts one session per track and moves on to
// the fallback when a session ends with an error.
//
// Engines are immutable after construction (apart from a model loaded once
// inside) and shared between threads through std::shared_ptr.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik/providers_local/live_event.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::providers_local {

// The sessions' monotonic clock; steady_clock unless a test steps its own.
using LiveClock = std::function<std::chrono::steady_clock::time_point()>;

// The receiving end of a track's audio: vectors of signed 16-bit samples of
// any length. The concrete channel belongs to the live pipeline. One
// session reads it, from the thread that runs the session.
class LiveFrameReceiver {
 public:
  virtual ~LiveFrameReceiver() = default;
  // Waits for the next frame vector; none once the sending side is closed
  // and nothing is left queued.
  virtual std::optional<std::vector<std::int16_t>> recv() = 0;
  // Takes a queued frame vector without waiting; none when nothing is
  // queued at this moment (or the channel is closed and empty).
  virtual std::optional<std::vector<std::int16_t>> try_recv() = 0;
  // The recording stopped (the sending side is gone, frames may still be
  // queued): the session ends as soon as it can, without decoding a backlog
  // hop by hop. False for a feed that cannot tell. Any thread.
  virtual bool stop_requested() const { return false; }
};

// A sending end of the live pipeline's event channel. Destroying it drops
// this sender; the receiver sees the channel closed once every sender is
// gone. Closing of the receiving end never ends a session.
class LiveEventSender {
 public:
  virtual ~LiveEventSender() = default;
  // Waits for channel space; false (event dropped) when the receiver is gone.
  virtual bool send(LiveEvent event) = 0;
  // Never waits; false (event dropped) when the channel is full or closed.
  virtual bool try_send(LiveEvent event) = 0;
};

// Every segment the session sent as Final, in order, or why it could not
// start or go on.
using LiveSessionResult = std::expected<std::vector<transcript::Segment>, std::string>;

// One running recognition of one track. Created by LiveAsrEngine::start,
// which does no work; the session runs when run() is called.
class LiveSession {
 public:
  virtual ~LiveSession() = default;
  // Runs the whole session on the calling thread and returns when the frame
  // receiver is closed and the remaining audio has been decoded, or when
  // the session cannot start. Once the recording stopped (stop_requested)
  // a decode under way is cut short, none follows, and the open words
  // become the last Final. Call it once, on a thread meant for blocking
  // work (never the UI thread). Before returning it drops the frame
  // receiver and the event sender; no event is sent after it returns.
  virtual LiveSessionResult run() = 0;
};

class LiveAsrEngine {
 public:
  virtual ~LiveAsrEngine() = default;

  // The engine name recorded with each live line ("whisper-local", ...).
  virtual std::string name() const = 0;
  // The model label recorded with each live line.
  virtual std::string model() const = 0;
  // True only for an engine whose recognition the operating system does.
  virtual bool os_managed() const = 0;

  // Packs the frame receiver and the event sender into a new session for
  // one track and returns it without running anything. The session borrows
  // the engine: keep the engine alive until run() has returned. Every
  // engine assumes 16 kHz audio and does not read `sample_rate`; samples
  // are converted to floats as x / 32768.
  virtual std::unique_ptr<LiveSession> start(std::uint32_t sample_rate, std::unique_ptr<LiveFrameReceiver> frames,
                                             std::unique_ptr<LiveEventSender> events) const = 0;
};

}  // namespace tavik::providers_local
