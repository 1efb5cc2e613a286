#pragma once
// The thread of one recording service: a named bounded thread that stop()
// asks to end and waits for at most a few seconds; one that does not end in
// time is left to end on its own with a WARN line naming it.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "tavik/recorder_services/recording_service.h"

namespace tavik::recorder_services {

// Starts `body` on the thread `thread_name`; `what` names the service in
// the WARN line ("the process sampler") and `log_target` is its target.
// Throws std::system_error when the thread cannot be started.
std::unique_ptr<RecordingService> start_service_thread(std::string thread_name, std::string what,
                                                       const char* log_target,
                                                       std::move_only_function<void(std::stop_token)> body);

}  // namespace tavik::recorder_services
