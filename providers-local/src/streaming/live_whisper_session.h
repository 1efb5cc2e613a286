#pragma once

#include <memory>

#include "tavik/providers_local/live_whisper_engine.h"

namespace tavik::providers_local::streaming {

// The session of one track; runs when run() is called (see
// live_whisper_session.cpp).
std::unique_ptr<LiveSession> make_live_whisper_session(const LiveWhisperEngine& engine,
                                                       std::unique_ptr<LiveFrameReceiver> frames,
                                                       std::unique_ptr<LiveEventSender> events);

}  // namespace tavik::providers_local::streaming
