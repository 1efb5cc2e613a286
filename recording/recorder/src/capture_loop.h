#pragma once
// The body of the capture engine thread: set-up of both streams, then the
// request loop (see capture_engine.h).

#include <memory>
#include <optional>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/channel.h"
#include "tavik/recorder/capture_engine.h"

namespace tavik::recorder::detail {

struct EngineReady {
  audio_engine::CaptureControlSender control;
  std::shared_ptr<std::atomic<bool>> voice_processed;
};

// Runs the engine on the calling thread until Shutdown, a closed channel,
// or a ready message nobody waits for any more. Its result: success, or
// the first error of set-up or of joining a stream.
audio_engine::AudioResult<void> run_capture_engine(CaptureEngineStart start,
                                                   const audio_engine::Sender<EngineReady>& ready);

}  // namespace tavik::recorder::detail
