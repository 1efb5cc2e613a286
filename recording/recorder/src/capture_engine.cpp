/*
 * Runs the capture engine on its own thread and translates the way that thread ends into an
 * EngineEnd. The thread and the handle share one outcome object: the thread stores its result
 * there last, and the handle reads it after waiting for the thread. The ready channel carries the
 * control sender out, or closes to say that set-up failed.
 */
#include "tavik/recorder/capture_engine.h"

#include <fmt/format.h>

#include "capture_loop.h"

namespace tavik::recorder {

using namespace audio_engine;

namespace detail {

// What the engine thread ended with; empty until it ends normally.
struct EngineOutcome {
  std::mutex mutex;
  // Two levels: an empty optional means no result was stored (Abnormal), a stored error means
  // Failed, a stored success means Clean.
  std::optional<AudioResult<void>> result;
};

}  // namespace detail

namespace {

EngineEnd end_of(const std::shared_ptr<detail::EngineOutcome>& outcome, base::BoundedThread::End end) {
  if (end == base::BoundedThread::End::Threw || !outcome) return EngineEnd{EngineEnd::Kind::Abnormal, {}};
  std::lock_guard lock(outcome->mutex);
  if (!outcome->result) return EngineEnd{EngineEnd::Kind::Abnormal, {}};
  if (!*outcome->result) return EngineEnd{EngineEnd::Kind::Failed, outcome->result->error()};
  return EngineEnd{EngineEnd::Kind::Clean, {}};
}

}  // namespace

std::expected<CaptureEngine, EngineEnd> CaptureEngine::start(CaptureEngineStart start,
                                                             std::chrono::milliseconds ready_limit) {
  auto [ready_sender, ready_receiver] = make_channel<detail::EngineReady>();
  // Shared ownership, because an abandoned thread still writes its result after start has
  // returned.
  auto outcome = std::make_shared<detail::EngineOutcome>();
  base::BoundedThread thread;
  try {
    thread = base::BoundedThread(CAPTURE_ENGINE_THREAD, [start = std::move(start), ready = std::move(ready_sender),
                                                         outcome](std::stop_token) mutable {
      AudioResult<void> result = detail::run_capture_engine(std::move(start), ready);
      // Wakes a starter still waiting for the ready message. The result is stored only afterwards,
      // so the starter must join before it reads the outcome.
      ready.reset();
      std::lock_guard lock(outcome->mutex);
      outcome->result = std::move(result);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(EngineEnd{EngineEnd::Kind::Failed,
                                     AudioError::pipewire(fmt::format("spawn capture engine thread: {}", e.what()))});
  }

  std::optional<detail::EngineReady> ready;
  switch (ready_receiver.recv_until(std::chrono::steady_clock::now() + ready_limit, ready)) {
    case RecvStatus::Value: {
      CaptureEngine engine;
      engine.m_control = std::move(ready->control);
      engine.m_voice_processed = std::move(ready->voice_processed);
      engine.m_outcome = std::move(outcome);
      engine.m_thread = std::move(thread);
      return engine;
    }
    case RecvStatus::Closed:
      // The engine ended without getting ready: its own error, if any.
      return std::unexpected(end_of(outcome, thread.join_for(base::BoundedThread::DEFAULT_JOIN_LIMIT)));
    case RecvStatus::Timeout: break;
  }
  // Closing the ready channel makes the engine give up once it gets there.
  ready_receiver.close();
  // The ready limit is already spent, so this only looks whether the thread has ended meanwhile.
  const auto end = thread.join_for(std::chrono::milliseconds(0));
  if (end == base::BoundedThread::End::Abandoned) return std::unexpected(EngineEnd{EngineEnd::Kind::Abandoned, {}});
  return std::unexpected(end_of(outcome, end));
}

CaptureEngine::~CaptureEngine() {
  // Must come before the join: while this sender lives, the engine keeps waiting for requests and
  // the join would use up its whole limit.
  m_control.reset();
  if (m_thread.running()) (void)m_thread.join_for(base::BoundedThread::DEFAULT_JOIN_LIMIT);
}

EngineEnd CaptureEngine::join_for(std::chrono::milliseconds limit) {
  const auto end = m_thread.join_for(limit);
  // Checked before end_of, which would report the still empty outcome as Abnormal.
  if (end == base::BoundedThread::End::Abandoned) return EngineEnd{EngineEnd::Kind::Abandoned, {}};
  return end_of(m_outcome, end);
}

}  // namespace tavik::recorder
