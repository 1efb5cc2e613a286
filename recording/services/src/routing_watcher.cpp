#include "tavik/recorder_services/routing_watcher.h"

#include "service_thread.h"

#include <thread>

#include "log_targets.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/base/log.h"
#include "tavik/recorder_services/heartbeat.h"

namespace tavik::recorder_services {
namespace {

void watch(RoutingWatcherContext& context, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (auto written = write_heartbeat(context.heartbeat_path); !written) {
      TAVIK_LOG_WARN(log_target::RECORDER, "heartbeat refresh failed: {}", written.error().to_string());
    }
    if (context.probe_routing && !context.speaker_latch->load()) {
      const auto probed = context.probe_output ? context.probe_output() : audio_engine::probe_endpoint_properties();
      // A probe that fails cannot rule out speakers, so it latches too.
      if (!probed || *probed != audio_engine::OutputClass::Headphone) {
        context.speaker_latch->store(true);
        // The output is named by its role only: the description stays empty.
        TAVIK_LOG_INFO(log_target::RECORDER, "routing flipped to speaker-class ({}) — AEC will run at finalize", "");
      }
    }
    for (auto waited = std::chrono::milliseconds(0); waited < context.period && !stop.stop_requested();
         waited += context.step) {
      std::this_thread::sleep_for(context.step);
    }
  }
}

}  // namespace

std::unique_ptr<RecordingService> start_routing_watcher(RoutingWatcherContext context) {
  if (!context.speaker_latch) context.speaker_latch = std::make_shared<std::atomic<bool>>(false);
  try {
    return start_service_thread(ROUTING_WATCHER_THREAD, "the routing watcher", log_target::RECORDER,
                                [context = std::move(context)](std::stop_token stop) mutable { watch(context, stop); });
  } catch (const std::system_error& e) {
    TAVIK_LOG_WARN(log_target::RECORDER, "routing watcher thread could not start: {}", e.what());
    return nullptr;
  }
}

}  // namespace tavik::recorder_services
