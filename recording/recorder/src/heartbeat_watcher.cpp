/*
 * Keeps a session's heartbeat fresh from a background thread that writes, then waits, until asked
 * to stop. The destructor and explicit callers share one stop path, which waits only a limited
 * time.
 */
#include "heartbeat_watcher.h"

#include <thread>

#include "recorder_parts.h"
#include "tavik/base/bounded_thread.h"
#include "tavik/base/log.h"
#include "tavik/recorder_services/heartbeat.h"

namespace tavik::recorder {
namespace {

constexpr auto REFRESH_PERIOD = std::chrono::seconds(5);
constexpr auto STEP = std::chrono::milliseconds(200);
constexpr auto JOIN_LIMIT = std::chrono::seconds(5);

class HeartbeatWatcher final : public RecordingService {
 public:
  // The thread owns its path and touches no member, so it can outlive this object when the join
  // gives up.
  explicit HeartbeatWatcher(RoutingWatcherContext context)
      : m_thread(ROUTING_WATCHER_THREAD, [path = std::move(context.heartbeat_path)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (auto written = recorder_services::write_heartbeat(path); !written) {
              TAVIK_LOG_WARN(LOG_TARGET, "heartbeat refresh failed: {}", written.error().to_string());
            }
            // Waits in 25 steps of 200 ms, so a stop request is noticed after about one step, not
            // the full 5 s.
            for (auto waited = std::chrono::milliseconds(0); waited < REFRESH_PERIOD && !stop.stop_requested();
                 waited += STEP) {
              std::this_thread::sleep_for(STEP);
            }
          }
        }) {}

  ~HeartbeatWatcher() override { stop(); }

  void stop() override {
    if (!m_thread.running()) return;
    m_thread.request_stop();
    if (m_thread.join_for(JOIN_LIMIT) == base::BoundedThread::End::Abandoned) {
      TAVIK_LOG_WARN(LOG_TARGET, "the heartbeat refresh did not end within {}s; it is left to end on its own",
                     JOIN_LIMIT.count());
    }
  }

 private:
  base::BoundedThread m_thread;
};

}  // namespace

// Returns null when the thread cannot start, so check the result before use; exceptions other than
// std::system_error pass through.
std::unique_ptr<RecordingService> start_heartbeat_watcher(RoutingWatcherContext context) {
  try {
    return std::make_unique<HeartbeatWatcher>(std::move(context));
  } catch (const std::system_error& e) {
    TAVIK_LOG_WARN(LOG_TARGET, "heartbeat refresh thread could not start: {}", e.what());
    return nullptr;
  }
}

}  // namespace tavik::recorder
