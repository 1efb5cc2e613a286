#pragma once
// The routing watcher a recording runs when no other was given: it only
// refreshes the session's heartbeat every 5 s.

#include <memory>

#include "tavik/recorder/recorder_hooks.h"

namespace tavik::recorder {

inline constexpr const char* ROUTING_WATCHER_THREAD = "tavik-routing-watcher";

std::unique_ptr<RecordingService> start_heartbeat_watcher(RoutingWatcherContext context);

}  // namespace tavik::recorder
