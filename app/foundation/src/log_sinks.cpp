#include "tavik/foundation/log_sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "day_cut.h"
#include "log_files.h"
#include "log_kinds.h"
#include "tavik/base/thread_name.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

namespace {

// The target of the lines the day file writes about itself.
constexpr std::string_view LOG_TARGET = "log";
// After a cut that failed, the next is tried no sooner than this.
constexpr auto CUT_RETRY = std::chrono::minutes(1);

// Set while this thread writes a record to the day file, and on the
// cutting thread: a line that the writing itself logs (a file operation's
// retry) must not come back in.
thread_local bool t_writing_day_file = false;

struct WritingDayFile {
  WritingDayFile() { t_writing_day_file = true; }
  ~WritingDayFile() { t_writing_day_file = false; }
  WritingDayFile(const WritingDayFile&) = delete;
  WritingDayFile& operator=(const WritingDayFile&) = delete;
};

// The file's size at which a cut is asked for: three quarters of the bound
// leave a quarter for the lines written while it runs.
std::uint64_t cut_at(const LogFileBounds& bounds) { return bounds.per_day_bytes / 4 * 3; }

// Reads `bytes` bytes of the file from `offset`.
base::IoResult<std::string> read_range(const syncsafe::File& file, std::uint64_t offset, std::uint64_t bytes) {
  std::string text(bytes, '\0');
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(file.fd(), text.data() + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(base::IoError::from_os(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

}  // namespace

DailyFileSink::DailyFileSink(std::filesystem::path logs_dir, std::string tag, base::LogLevel base_level,
                             LogClock clock, StderrWriter report, LogFileBounds bounds)
    : m_logs_dir(std::move(logs_dir)),
      m_tag(std::move(tag)),
      m_base_level(base_level),
      m_clock(std::move(clock)),
      m_report(std::move(report)),
      m_bounds(bounds),
      m_cutter(base::start_named_thread("tavik-log-cut", [this](std::stop_token stop) { cut_loop(stop); })) {}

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
  if (t_writing_day_file) return;
  std::string message(record.message);
  if (record.target == LOG_TARGET_GGML && is_ggml_metal_noise(record.message)) {
    const std::size_t first = message.find_first_not_of(" \t\r\n\f\v");
    const std::size_t last = message.find_last_not_of(" \t\r\n\f\v");
    message = message.substr(first, last - first + 1);
    message += ' ';
    message += METAL_NOISE_NOTE;
  }

  std::unique_lock lock(m_mutex);
  const WritingDayFile writing;
  // One reading of the clock gives both the line's time and its file, so a
  // record just after midnight lands in the new day's file with the new
  // day's time.
  const auto now = m_clock();
  const LocalTimestamp ts = to_local_timestamp(now);
  const std::filesystem::path path = m_logs_dir / log_file_name(m_tag, format_local_date(ts));
  // A record too long for the room a cut makes is shortened.
  const std::size_t longest = m_bounds.per_day_bytes / 8;
  if (message.size() > longest) {
    const std::size_t more = message.size() - longest;
    message = std::string(whole_characters(message, longest)) + fmt::format(" [{} bytes more left out]", more);
  }
  std::string line = format_log_line(ts, record.level, record.target, message);
  line += '\n';
  for (;;) {
    if ((!m_file.is_open() || path != m_open_path) && !open_locked(path)) return;
    if (m_open_bytes + line.size() <= m_bounds.per_day_bytes) break;
    ask_cut_locked(ts);
    if (!m_cut_asked && !m_cutting) {
      // No cut can make room now (the last failed): the record is counted.
      ++m_left_out;
      return;
    }
    m_cut_done.wait(lock, [this] { return !m_cut_asked && !m_cutting; });
  }
  if (m_left_out > 0) {
    std::string note = format_log_line(ts, base::LogLevel::Warn, LOG_TARGET,
                                       fmt::format("log: {} records were left out here: the file stood at its bound "
                                                   "and could not be cut",
                                                   m_left_out));
    note += '\n';
    if (m_open_bytes + note.size() + line.size() <= m_bounds.per_day_bytes && m_file.write_all(note)) {
      m_open_bytes += note.size();
      m_left_out = 0;
    }
  }
  if (auto written = m_file.write_all(line); !written) {
    m_report("log: could not write " + path.string() + ": " + written.error().to_string());
    // Reopen for the next record: the descriptor may be what broke.
    m_file = syncsafe::File();
    m_open_path.clear();
    return;
  }
  m_open_bytes += line.size();
  if (m_open_bytes > cut_at(m_bounds)) ask_cut_locked(ts);
}

void DailyFileSink::settle() {
  std::unique_lock lock(m_mutex);
  m_cut_done.wait(lock, [this] { return !m_cut_asked && !m_cutting; });
}

bool DailyFileSink::open_locked(const std::filesystem::path& path) {
  if (!reopen_locked(path)) return false;
  keep_logs_within(m_logs_dir, m_bounds.total_bytes, path, std::min(m_bounds.per_day_bytes, m_bounds.total_bytes));
  return true;
}

bool DailyFileSink::reopen_locked(const std::filesystem::path& path) {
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
  return true;
}

void DailyFileSink::ask_cut_locked(const LocalTimestamp& ts) {
  if (m_cut_asked || m_cutting) return;
  if (m_cut_failed_at && std::chrono::steady_clock::now() - *m_cut_failed_at < CUT_RETRY) return;
  m_cut_asked = Cut{.path = m_open_path, .bytes = m_open_bytes, .ts = ts};
  m_cut_wanted.notify_one();
}

void DailyFileSink::cut_loop(std::stop_token stop) {
  const WritingDayFile writing;
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (!m_cut_wanted.wait(lock, stop, [this] { return m_cut_asked.has_value(); })) return;
    const Cut asked = *m_cut_asked;
    m_cut_asked.reset();
    m_cutting = true;
    lock.unlock();
    const bool done = cut(asked);
    lock.lock();
    m_cutting = false;
    if (done) {
      m_cut_failed_at.reset();
    } else {
      m_cut_failed_at = std::chrono::steady_clock::now();
    }
    m_cut_done.notify_all();
  }
}

// The lines up to the size asked at are read, cut and written to a
// temporary sibling, which is written out to the disk, all outside the
// lock; then, under it, the lines written meanwhile are carried over and
// the new file renamed into place.
bool DailyFileSink::cut(const Cut& asked) {
  const auto fail = [&](const std::filesystem::path& temp, const base::IoError& error) {
    if (!temp.empty()) (void)syncsafe::syncsafe_remove_file(temp);
    m_report("log: could not cut " + asked.path.string() + ": " + error.to_string());
    return false;
  };
  auto source = syncsafe::syncsafe_open(asked.path);
  if (!source) return fail({}, source.error());
  auto text = read_range(*source, 0, asked.bytes);
  if (!text) return fail({}, text.error());
  const std::string cut_text = cut_day_text(*text, DayCutBudget::of(m_bounds.per_day_bytes), asked.ts);
  if (cut_text.size() >= text->size()) {
    return fail({}, base::IoError::custom(std::errc::no_buffer_space, "nothing of it can be dropped"));
  }
  text->clear();
  const std::filesystem::path temp = syncsafe::syncsafe_temp_path(asked.path);
  auto target = syncsafe::syncsafe_create(temp);
  if (!target) return fail({}, target.error());
  if (auto written = target->write_all(cut_text); !written) return fail(temp, written.error());
  // Written out before the rename, so a power cut leaves the old file or
  // the new one; the log is not worth a flush of the disk's cache.
  ::sync_file_range(target->fd(), 0, 0,
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);

  std::lock_guard lock(m_mutex);
  struct stat info {};
  if (::fstat(source->fd(), &info) != 0) return fail(temp, base::IoError::from_os(errno));
  const auto now_bytes = static_cast<std::uint64_t>(info.st_size);
  if (now_bytes > asked.bytes) {
    auto meanwhile = read_range(*source, asked.bytes, now_bytes - asked.bytes);
    if (!meanwhile) return fail(temp, meanwhile.error());
    if (auto written = target->write_all(*meanwhile); !written) return fail(temp, written.error());
  }
  if (auto renamed = syncsafe::syncsafe_rename(temp, asked.path); !renamed) return fail(temp, renamed.error());
  // The open descriptor still names the file that was replaced.
  if (m_open_path == asked.path) (void)reopen_locked(asked.path);
  return true;
}

}  // namespace tavik::foundation
