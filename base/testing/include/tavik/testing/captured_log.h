#pragma once
// Test helper: installs a sink that keeps every record at or above a level,
// and removes the logger again when it goes out of scope.

#include <mutex>
#include <string>
#include <vector>

#include "tavik/base/log.h"

namespace tavik::testing {

struct CapturedRecord {
  base::LogLevel level;
  std::string target;
  std::string message;
};

class CapturedLog {
 public:
  explicit CapturedLog(base::LogLevel max_level = base::LogLevel::Trace)
      : m_sink(std::make_shared<Sink>(max_level)) {
    base::reset_logger_for_tests();
    std::string error;
    (void)base::install_logger({m_sink}, &error);
  }
  ~CapturedLog() { base::reset_logger_for_tests(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(m_sink->mutex);
    return m_sink->records;
  }

 private:
  struct Sink : base::LogSink {
    explicit Sink(base::LogLevel level) : level(level) {}
    base::LogLevel max_level() const override { return level; }
    bool accepts(base::LogLevel l, std::string_view) const override { return l <= level; }
    void write(const base::LogRecord& r) override {
      std::lock_guard lock(mutex);
      records.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
    base::LogLevel level;
    mutable std::mutex mutex;
    std::vector<CapturedRecord> records;
  };
  std::shared_ptr<Sink> m_sink;
};

}  // namespace tavik::testing
