#pragma once
// The two outputs init_logging installs: the daily file and standard
// error. Exposed so tests can drive them with their own clock and writer.
//
// Thread contract: each sink serialises its own writes; records arrive from
// every thread, the native libraries' threads included.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "tavik/base/log.h"
#include "tavik/foundation/logging.h"
#include "tavik/syncsafe/file.h"

namespace tavik::foundation {

// Appends each record to the file of its local day, opening the next
// day's file when the date changes. Lines never interleave: the lock
// covers the name check, any reopening, the write and the flush. The
// files stay within `bounds` at all times: once the day's file passes
// three quarters of its bound, a thread of the sink's own
// ("tavik-log-cut") cuts it down to its head, a marked gap with the first
// warning of each kind it dropped, and its newest lines (day_cut.h); the
// copy and its write-out run outside the lock, which is taken only to
// carry over the lines written meanwhile and put the new file in place.
// A record that would take the file past its bound waits for the cut
// under way (the file would need to grow by a quarter of its bound during
// one cut). Each opening of a day's file drops the oldest others, so that
// they and the day's file grown to its bound hold the total.
class DailyFileSink : public base::LogSink {
 public:
  // `report` receives a line for each record that could not be written.
  DailyFileSink(std::filesystem::path logs_dir, std::string tag, base::LogLevel base_level, LogClock clock,
                StderrWriter report, LogFileBounds bounds = {});
  ~DailyFileSink() override;
  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;

  base::LogLevel max_level() const override { return m_base_level; }
  bool accepts(base::LogLevel level, std::string_view target) const override;
  void write(const base::LogRecord& record) override;

  // The file of the local day containing `instant`.
  std::filesystem::path path_for(std::chrono::system_clock::time_point instant) const;
  // Waits until no cut is asked for or under way.
  void settle();

 private:
  struct Cut {
    std::filesystem::path path;
    std::uint64_t bytes = 0;  // the file's size when it was asked for
    LocalTimestamp ts;
  };

  // Under the lock: the file of `path` open for appending and the folder's
  // other files trimmed to the total; false, with the failure reported,
  // when it cannot be opened.
  bool open_locked(const std::filesystem::path& path);
  // The same, without looking at the folder's other files.
  bool reopen_locked(const std::filesystem::path& path);
  // Under the lock: asks the cutting thread for a cut of the open file,
  // unless one is asked for or under way, or the last failed within a
  // minute.
  void ask_cut_locked(const LocalTimestamp& ts);
  // The cutting thread.
  void cut_loop(std::stop_token stop);
  // Outside the lock: the cut; false when it failed (reported).
  bool cut(const Cut& cut);

  std::filesystem::path m_logs_dir;
  std::string m_tag;
  base::LogLevel m_base_level;
  LogClock m_clock;
  StderrWriter m_report;
  LogFileBounds m_bounds;
  std::mutex m_mutex;
  syncsafe::File m_file;
  std::filesystem::path m_open_path;
  std::uint64_t m_open_bytes = 0;
  // The cut asked for and not yet taken up, whether one is under way, and
  // when the last one failed.
  std::optional<Cut> m_cut_asked;
  bool m_cutting = false;
  std::optional<std::chrono::steady_clock::time_point> m_cut_failed_at;
  // Records not written while the file stood at its bound with no cut
  // possible; told in the file once it has room again.
  std::uint64_t m_left_out = 0;
  std::condition_variable_any m_cut_wanted;
  std::condition_variable m_cut_done;
  // Last: stopped and joined before the rest goes.
  std::jthread m_cutter;
};

// Copies warnings and errors, every target, in the short form; drops the
// GPU capability probe of ggml. Standard error cannot be cut afterwards,
// so it is bounded as it is written: of each kind of record (log_kinds.h)
// at most STDERR_LINES_PER_KIND a minute, the rest counted in one line at
// the minute's end, and at most `bounds.per_day_bytes` a local day, after
// which one line says so and the rest of the day goes to the day file
// only.
class StderrSink : public base::LogSink {
 public:
  static constexpr std::size_t STDERR_LINES_PER_KIND = 10;

  explicit StderrSink(StderrWriter writer, LogClock clock = {}, LogFileBounds bounds = {});

  base::LogLevel max_level() const override { return base::LogLevel::Warn; }
  bool accepts(base::LogLevel level, std::string_view target) const override;
  void write(const base::LogRecord& record) override;

 private:
  struct KindCount {
    std::size_t written = 0;
    std::uint64_t left_off = 0;
    std::string example;  // the first line of the minute
  };
  // Under the lock: writes the line unless the day's bytes are spent.
  void put_locked(const std::string& line);
  // Under the lock: the counts of the minute that ended, and a new minute.
  void end_minute_locked(std::chrono::system_clock::time_point now);

  StderrWriter m_writer;
  LogClock m_clock;
  LogFileBounds m_bounds;
  std::mutex m_mutex;
  std::string m_day;  // the local date the bytes are counted for
  std::uint64_t m_day_bytes = 0;
  bool m_day_spent = false;
  std::optional<std::chrono::system_clock::time_point> m_minute_from;
  std::unordered_map<std::string, KindCount> m_kinds;
};

// Writes the line and a line feed to the process's standard error in one
// call, so lines of different threads do not mix.
void write_to_stderr(std::string_view line);

}  // namespace tavik::foundation
