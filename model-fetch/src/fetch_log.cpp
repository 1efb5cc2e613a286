/*
 * Sends log records up to the Warn level to standard error as indented lines, one at a time, once
 * install_fetch_log has installed the sink.
 */
#include "fetch_log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "tavik/base/log.h"

namespace tavik::model_fetch {

namespace {

class StderrNotes final : public base::LogSink {
 public:
  base::LogLevel max_level() const override { return base::LogLevel::Warn; }
  bool accepts(base::LogLevel level, std::string_view) const override { return level <= base::LogLevel::Warn; }
  void write(const base::LogRecord& record) override {
    const std::lock_guard lock(m_mutex);
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(record.message.size()), record.message.data());
  }

 private:
  std::mutex m_mutex;
};

}  // namespace

void install_fetch_log() {
  std::string ignored;
  (void)base::install_logger({std::make_shared<StderrNotes>()}, &ignored);
}

}  // namespace tavik::model_fetch
