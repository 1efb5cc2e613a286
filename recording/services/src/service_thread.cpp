#include "service_thread.h"

#include "tavik/base/bounded_thread.h"
#include "tavik/base/log.h"

namespace tavik::recorder_services {
namespace {

constexpr auto JOIN_LIMIT = std::chrono::seconds(5);

class ServiceThread final : public RecordingService {
 public:
  ServiceThread(std::string thread_name, std::string what, const char* log_target,
                std::move_only_function<void(std::stop_token)> body)
      : m_what(std::move(what)), m_log_target(log_target), m_thread(std::move(thread_name), std::move(body)) {}

  ~ServiceThread() override { stop(); }

  void stop() override {
    if (!m_thread.running()) return;
    m_thread.request_stop();
    if (m_thread.join_for(JOIN_LIMIT) == base::BoundedThread::End::Abandoned) {
      TAVIK_LOG_WARN(m_log_target, "{} did not end within {}s; it is left to end on its own", m_what,
                     JOIN_LIMIT.count());
    }
  }

 private:
  std::string m_what;
  const char* m_log_target;
  base::BoundedThread m_thread;
};

}  // namespace

std::unique_ptr<RecordingService> start_service_thread(std::string thread_name, std::string what,
                                                       const char* log_target,
                                                       std::move_only_function<void(std::stop_token)> body) {
  return std::make_unique<ServiceThread>(std::move(thread_name), std::move(what), log_target, std::move(body));
}

}  // namespace tavik::recorder_services
