#pragma once
// The operations the recorder hands to the device supervisor. Each holds
// copies of the recording's shared values and the capture engine's control
// sender, never the Recorder itself, so it runs on the supervisor's thread
// beside any recorder call.

#include "recorder_parts.h"

namespace tavik::recorder {

struct SupervisorWiring {
  audio_engine::DeviceEventReceiver events;
  AudioNoticeSender notices;
  bool routing_pinned = false;
};

SupervisorContext make_supervisor_context(const RecorderParts& r, SupervisorWiring wiring,
                                          const CaptureBackend& backend);

}  // namespace tavik::recorder
