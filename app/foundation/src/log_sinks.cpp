#include "tavik/foundation/log_sinks.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <algorithm>

#include "day_cut.h"
#include "day_file_writing.h"
#include "log_files.h"
#include "log_kinds.h"
#include "tavik/base/thread_name.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

namespace {

// The file's last byte is a line feed; a file that cannot be read at its
// end is taken as whole. (The day's file is open for appending only.)
bool ends_with_line_feed(const std::filesystem::path& path, std::uint64_t bytes) {
  const auto file = syncsafe::syncsafe_open(path);
  if (!file) return true;
  char last = 0;
  ssize_t got = -1;
  do {
    got = ::pread(file->fd(), &last, 1, static_cast<off_t>(bytes - 1));
  } while (got < 0 && errno == EINTR);
  return got != 1 || last == '\n';
}

}  // namespace

DailyFileSink::DailyFileSink(std::filesystem::path logs_dir, std::string tag, base::LogLevel base_level,
                             LogClock clock, StderrWriter report, LogFileBounds bounds,
                             std::function<void()> during_cut)
    : m_logs_dir(std::move(logs_dir)),
      m_tag(std::move(tag)),
      m_base_level(base_level),
      m_clock(std::move(clock)),
      m_report(std::move(report)),
      m_bounds(bounds),
      m_during_cut(std::move(during_cut)) {
  // Before the first record, the file of the day and the folder are
  // brought within their bounds (an earlier run may have left them past).
  keep_folder();
  const auto now = m_clock();
  const std::filesystem::path today = path_for(now);
  std::error_code ec;
  const std::uint64_t today_bytes = std::filesystem::file_size(today, ec);
  if (!ec && today_bytes > cut_at(m_bounds)) {
    m_holding = true;
    m_held_path = today;
    run_cut(Cut{.path = today, .bytes = today_bytes, .ts = to_local_timestamp(now)});
  }
  m_cutter = base::start_named_thread("tavik-log-cut", [this](std::stop_token stop) { cut_loop(stop); });
}

DailyFileSink::~DailyFileSink() {
  m_cutter.request_stop();
  if (m_cutter.joinable()) m_cutter.join();
}

bool DailyFileSink::accepts(base::LogLevel level, std::string_view target) const {
  return level <= file_level_for_target(target, m_base_level);
}

std::filesystem::path DailyFileSink::path_for(std::chrono::system_clock::time_point instant) const {
  return m_logs_dir / log_file_name(m_tag, format_local_date(to_local_timestamp(instant)));
}

void DailyFileSink::write(const base::LogRecord& record) {
  if (writing_day_file()) return;
  std::string message = guard_own_lines(std::string(record.message));
  if (record.target == LOG_TARGET_GGML && is_ggml_metal_noise(record.message)) {
    const std::size_t first = message.find_first_not_of(" \t\r\n\f\v");
    const std::size_t last = message.find_last_not_of(" \t\r\n\f\v");
    message = message.substr(first, last - first + 1);
    message += ' ';
    message += METAL_NOISE_NOTE;
  }
  // A record too long for the room a cut makes is shortened.
  const std::size_t longest = m_bounds.per_day_bytes / 8;
  if (message.size() > longest) {
    const std::size_t more = message.size() - longest;
    message = std::string(whole_characters(message, longest)) + fmt::format(" [{} bytes more left out]", more);
  }

  // Declared before the lock: a file replaced meanwhile is closed after it
  // is released (closing the last name of a large file frees its blocks).
  syncsafe::File retired;
  std::lock_guard lock(m_mutex);
  const WritingDayFile writing;
  // One reading of the clock gives both the line's time and its file, so a
  // record just after midnight lands in the new day's file with the new
  // day's time.
  const auto now = m_clock();
  const LocalTimestamp ts = to_local_timestamp(now);
  const std::filesystem::path path = m_logs_dir / log_file_name(m_tag, format_local_date(ts));
  std::string line = format_log_line(ts, record.level, record.target, message);
  line += '\n';
  if (m_holding && path == m_held_path) return hold_locked(std::move(line), record);
  if (!m_file.is_open() || path != m_open_path) {
    if (!open_locked(path, retired)) return;
    m_folder_due = true;
    m_cut_wanted.notify_one();
  }
  if (!m_run_marked) {
    // Where this run begins in a file an earlier one wrote to, so that
    // every cut keeps its start-up (a new file's first lines are kept as
    // the day's).
    if (m_open_bytes > 0) line = run_begins_line(ts, static_cast<long>(::getpid())) + '\n' + line;
    m_run_marked = true;
  }
  if (m_open_bytes + line.size() > m_bounds.per_day_bytes) {
    if (ask_cut_locked(ts)) return hold_locked(std::move(line), record);
    // No cut can make room now (the last failed): the record is counted.
    ++m_left_out;
    return;
  }
  note_left_out_locked(ts, line.size());
  if (auto written = m_file.write_all(line); !written) {
    m_report("log: could not write " + path.string() + ": " + written.error().to_string());
    // Reopen for the next record: the descriptor may be what broke.
    retired = std::move(m_file);
    m_open_path.clear();
    return;
  }
  m_open_bytes += line.size();
  if (m_open_bytes > cut_at(m_bounds)) (void)ask_cut_locked(ts);
}

void DailyFileSink::note_left_out_locked(const LocalTimestamp& ts, std::size_t line_bytes) {
  const auto note = [&](std::uint64_t& count, std::string_view why) {
    if (count == 0) return;
    const std::string line = left_out_line(ts, count, why);
    if (m_open_bytes + line.size() + line_bytes <= m_bounds.per_day_bytes && m_file.write_all(line)) {
      m_open_bytes += line.size();
      count = 0;
    }
  };
  note(m_cut_left_out, "they came faster than the file could be cut");
  note(m_left_out, "the file stood at its bound and could not be cut");
}

void DailyFileSink::hold_locked(std::string line, const base::LogRecord& record) {
  if (m_held_bytes + line.size() <= held_most(m_bounds)) {
    m_held_bytes += line.size();
    m_held.push_back(std::move(line));
    return;
  }
  // Beyond what is held, the first warning or error of each kind still is:
  // a flood must not hide the others.
  const bool warning = record.level == base::LogLevel::Warn || record.level == base::LogLevel::Error;
  if (warning && m_held_kinds_bytes + line.size() <= held_kinds_most(m_bounds) &&
      m_held_kinds.insert(log_kind(record.level, record.target, record.message)).second) {
    m_held_kinds_bytes += line.size();
    m_held.push_back(std::move(line));
    return;
  }
  ++m_held_left_out;
}

void DailyFileSink::settle() {
  std::unique_lock lock(m_mutex);
  m_cut_done.wait(lock, [this] { return !m_holding; });
}

bool DailyFileSink::open_locked(const std::filesystem::path& path, syncsafe::File& retired) {
  auto opened = syncsafe::syncsafe_open_append(path);
  retired = std::move(m_file);
  m_open_path.clear();
  if (!opened) {
    m_report("log: could not open " + path.string() + ": " + opened.error().to_string());
    return false;
  }
  const auto size = opened->size();
  m_open_bytes = size ? *size : 0;
  // A run killed in the middle of a line left it without its end: the
  // lines that follow, this run's mark first, begin lines of their own, so
  // that a cut knows the mark for what it is.
  if (m_open_bytes > 0 && !ends_with_line_feed(path, m_open_bytes) && opened->write_all(std::string_view("\n"))) {
    ++m_open_bytes;
  }
  m_file = std::move(*opened);
  m_open_path = path;
  return true;
}

bool DailyFileSink::ask_cut_locked(const LocalTimestamp& ts) {
  if (m_holding) return false;
  if (m_cut_failed_at && std::chrono::steady_clock::now() - *m_cut_failed_at < CUT_RETRY) return false;
  m_cut_asked = Cut{.path = m_open_path, .bytes = m_open_bytes, .ts = ts};
  m_holding = true;
  m_held_path = m_open_path;
  m_cut_wanted.notify_one();
  return true;
}

}  // namespace tavik::foundation
