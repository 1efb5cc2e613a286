#include "tavik/foundation/log_sinks.h"

#include <cerrno>
#include <fmt/format.h>
#include <unistd.h>

#include "log_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

namespace {

// The target of the lines the day file writes about itself.
constexpr std::string_view LOG_TARGET = "log";

// Set while this thread writes a record to the day file: a line that the
// writing itself logs (a file operation's retry) must not come back in.
thread_local bool t_writing_day_file = false;

struct WritingDayFile {
  WritingDayFile() { t_writing_day_file = true; }
  ~WritingDayFile() { t_writing_day_file = false; }
  WritingDayFile(const WritingDayFile&) = delete;
  WritingDayFile& operator=(const WritingDayFile&) = delete;
};

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1ull << 20;
  return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

}  // namespace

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
                             LogClock clock, StderrWriter report, LogFileBounds bounds)
    : m_logs_dir(std::move(logs_dir)),
      m_tag(std::move(tag)),
      m_base_level(base_level),
      m_clock(std::move(clock)),
      m_report(std::move(report)),
      m_bounds(bounds) {}

bool DailyFileSink::accepts(base::LogLevel level, std::string_view target) const {
  return level <= file_level_for_target(target, m_base_level);
}

std::filesystem::path DailyFileSink::path_for(std::chrono::system_clock::time_point instant) const {
  return m_logs_dir / log_file_name(m_tag, format_local_date(to_local_timestamp(instant)));
}

void DailyFileSink::write(const base::LogRecord& record) {
  if (t_writing_day_file) return;
  std::string message(record.message);
  if (record.target == LOG_TARGET_GGML && is_ggml_metal_noise(record.message)) {
    const std::size_t first = message.find_first_not_of(" \t\r\n\f\v");
    const std::size_t last = message.find_last_not_of(" \t\r\n\f\v");
    message = message.substr(first, last - first + 1);
    message += ' ';
    message += METAL_NOISE_NOTE;
  }

  std::lock_guard lock(m_mutex);
  const WritingDayFile writing;
  // One reading of the clock gives both the line's time and its file, so a
  // record just after midnight lands in the new day's file with the new
  // day's time.
  const auto now = m_clock();
  const LocalTimestamp ts = to_local_timestamp(now);
  const std::filesystem::path path = m_logs_dir / log_file_name(m_tag, format_local_date(ts));
  if ((!m_file.is_open() || path != m_open_path) && !open_locked(path)) return;
  std::string line = format_log_line(ts, record.level, record.target, message);
  line += '\n';
  make_room_locked(ts, line.size());
  if (auto written = m_file.write_all(line); !written) {
    m_report("log: could not write " + path.string() + ": " + written.error().to_string());
    // Reopen for the next record: the descriptor may be what broke.
    m_file = syncsafe::File();
    m_open_path.clear();
    return;
  }
  m_open_bytes += line.size();
}

bool DailyFileSink::open_locked(const std::filesystem::path& path) {
  auto opened = syncsafe::syncsafe_open_append(path);
  m_file = syncsafe::File();
  m_open_path.clear();
  if (!opened) {
    m_report("log: could not open " + path.string() + ": " + opened.error().to_string());
    return false;
  }
  const auto size = opened->size();
  m_open_bytes = size ? *size : 0;
  m_file = std::move(*opened);
  m_open_path = path;
  keep_logs_within(m_logs_dir, m_bounds.total_bytes, path);
  return true;
}

void DailyFileSink::make_room_locked(const LocalTimestamp& ts, std::uint64_t incoming) {
  if (m_open_bytes + incoming <= m_bounds.per_day_bytes) return;
  const std::string note =
      format_log_line(ts, base::LogLevel::Warn, LOG_TARGET,
                      "log: earlier lines of this day were dropped to keep its file under " +
                          size_text(m_bounds.per_day_bytes)) +
      '\n';
  const auto kept = keep_last_lines(m_open_path, m_bounds.per_day_bytes / 2, note);
  if (!kept) {
    m_report("log: could not cut " + m_open_path.string() + ": " + kept.error().to_string());
    m_open_bytes = m_bounds.per_day_bytes / 2;
    return;
  }
  // The open descriptor still names the file that was replaced.
  const std::filesystem::path path = m_open_path;
  if (open_locked(path)) m_open_bytes = *kept;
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
