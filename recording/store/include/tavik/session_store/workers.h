#pragma once
// Owned worker threads of the recording library: a worker with its command
// channel, and the capture engine with its control channel. A handle stops
// and joins its thread when it is stopped or dropped, so a session torn
// down for any reason leaves no thread behind.
//
//   auto [sender, receiver] = audio_engine::make_channel<Command>();
//   WorkerHandle<Command> worker(sender, std::jthread([rx = std::move(receiver)]() mutable {
//     while (auto command = rx.recv()) handle(*command);   // ends when the channel closes
//   }));
//   worker.send(Command{...});
//   stop_worker(worker);                                   // closes the channel, joins
//
// Thread contract: send() from any thread; stop_worker and
// stop_capture_engine block the caller until the thread has ended and must
// not be called from the worker's own thread.

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "tavik/audio_engine/capture_control.h"
#include "tavik/audio_engine/channel.h"

namespace tavik::session_store {

template <class Command>
class WorkerHandle {
 public:
  WorkerHandle() = default;
  WorkerHandle(audio_engine::Sender<Command> sender, std::jthread thread)
      : m_sender(std::move(sender)), m_thread(std::move(thread)) {}
  WorkerHandle(const WorkerHandle&) = delete;
  WorkerHandle& operator=(const WorkerHandle&) = delete;
  ~WorkerHandle() { stop(); }

  // Queues a command; false once the worker is stopped or gone.
  bool send(Command command) {
    std::lock_guard lock(m_mutex);
    return !m_stopped && m_sender.send(std::move(command));
  }

  // Drops the command sender (the worker sees its channel closed and ends
  // its loop), marks the handle stopped, then joins the thread. A handle
  // already stopped, or without a thread, only marks itself stopped.
  void stop() {
    std::jthread thread;
    audio_engine::Sender<Command> sender;
    {
      std::lock_guard lock(m_mutex);
      m_stopped = true;
      sender = std::move(m_sender);
      thread = std::move(m_thread);
    }
    sender.reset();
    if (thread.joinable()) thread.join();
  }

  bool stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
  }

 private:
  mutable std::mutex m_mutex;
  audio_engine::Sender<Command> m_sender;
  std::jthread m_thread;
  bool m_stopped = false;
};

template <class Command>
void stop_worker(WorkerHandle<Command>& worker) {
  worker.stop();
}

// The capture engine's thread and the sender of its control channel.
class CaptureEngineHandle {
 public:
  CaptureEngineHandle() = default;
  CaptureEngineHandle(audio_engine::CaptureControlSender control, std::jthread thread)
      : m_control(std::move(control)), m_thread(std::move(thread)) {}
  CaptureEngineHandle(const CaptureEngineHandle&) = delete;
  CaptureEngineHandle& operator=(const CaptureEngineHandle&) = delete;
  ~CaptureEngineHandle() { stop(); }

  // The control channel for requests while the engine runs (empty once
  // stopped).
  audio_engine::CaptureControlSender control() const {
    std::lock_guard lock(m_mutex);
    return m_control;
  }

  // Sends the engine its shutdown request (its last), ignoring a closed
  // channel, then joins the thread; whatever the thread ended with is
  // discarded.
  void stop();

 private:
  mutable std::mutex m_mutex;
  audio_engine::CaptureControlSender m_control;
  std::jthread m_thread;
};

inline void stop_capture_engine(CaptureEngineHandle& engine) { engine.stop(); }

}  // namespace tavik::session_store
