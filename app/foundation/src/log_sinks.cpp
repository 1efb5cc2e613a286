#include "tavik/foundation/log_sinks.h"

#include <cerrno>
#include <unistd.h>

#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

void write_to_stderr(std::string_view line) {
  std::string buffer(line);
  buffer += '\n';
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(STDERR_FILENO, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // Nowhere left to report a broken standard error.
    done += static_cast<std::size_t>(n);
  }
}

DailyFileSink::DailyFileSink(std::filesystem::path logs_dir, std::string tag, base::LogLevel base_level,
                             LogClock clock, StderrWriter report)
    : m_logs_dir(std::move(logs_dir)),
      m_tag(std::move(tag)),
      m_base_level(base_level),
      m_clock(std::move(clock)),
      m_report(std::move(report)) {}

bool DailyFileSink::accepts(base::LogLevel level, std::string_view target) const {
  return level <= file_level_for_target(target, m_base_level);
}

std::filesystem::path DailyFileSink::path_for(std::chrono::system_clock::time_point instant) const {
  return m_logs_dir / log_file_name(m_tag, format_local_date(to_local_timestamp(instant)));
}

void DailyFileSink::write(const base::LogRecord& record) {
  std::string message(record.message);
  if (record.target == LOG_TARGET_GGML && is_ggml_metal_noise(record.message)) {
    const std::size_t first = message.find_first_not_of(" \t\r\n\f\v");
    const std::size_t last = message.find_last_not_of(" \t\r\n\f\v");
    message = message.substr(first, last - first + 1);
    message += ' ';
    message += METAL_NOISE_NOTE;
  }

  std::lock_guard lock(m_mutex);
  // One reading of the clock gives both the line's time and its file, so a
  // record just after midnight lands in the new day's file with the new
  // day's time.
  const auto now = m_clock();
  const LocalTimestamp ts = to_local_timestamp(now);
  const std::filesystem::path path = m_logs_dir / log_file_name(m_tag, format_local_date(ts));
  if (!m_file.is_open() || path != m_open_path) {
    auto opened = syncsafe::syncsafe_open_append(path);
    m_file = syncsafe::File();
    m_open_path.clear();
    if (!opened) {
      m_report("log: could not open " + path.string() + ": " + opened.error().to_string());
      return;
    }
    m_file = std::move(*opened);
    m_open_path = path;
  }
  std::string line = format_log_line(ts, record.level, record.target, message);
  line += '\n';
  if (auto written = m_file.write_all(line); !written) {
    m_report("log: could not write " + path.string() + ": " + written.error().to_string());
    // Reopen for the next record: the descriptor may be what broke.
    m_file = syncsafe::File();
    m_open_path.clear();
  }
}

StderrSink::StderrSink(StderrWriter writer) : m_writer(std::move(writer)) {}

bool StderrSink::accepts(base::LogLevel level, std::string_view) const { return level <= base::LogLevel::Warn; }

void StderrSink::write(const base::LogRecord& record) {
  if (record.target == LOG_TARGET_GGML && is_ggml_metal_noise(record.message)) return;
  const std::string line = format_stderr_line(record.level, record.target, record.message);
  std::lock_guard lock(m_mutex);
  m_writer(line);
}

}  // namespace tavik::foundation
