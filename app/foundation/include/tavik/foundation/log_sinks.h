#pragma once
// The two outputs init_logging installs: the daily file and standard
// error. Exposed so tests can drive them with their own clock and writer.
//
// Thread contract: each sink serialises its own writes; records arrive from
// every thread, the native libraries' threads included.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "tavik/base/log.h"
#include "tavik/foundation/logging.h"
#include "tavik/syncsafe/file.h"

namespace tavik::foundation {

// Appends each record to the file of its local day, opening the next
// day's file when the date changes, and marks where this run's lines
// begin in it. Lines never interleave: the lock covers the name check, any
// reopening and the write. The files stay within `bounds` at all times:
// once the day's file passes three quarters of its bound, a thread of the
// sink's own ("tavik-log-cut") cuts it down to its heads, marked gaps with
// the first warning of each kind dropped, and its newest lines
// (day_cut.h). No record waits for a cut: while one is under way the
// day's records are kept in memory, up to a quarter of the bound, and
// counted beyond it; the cutting thread appends them to the new file
// before it takes the old one's place for the writers, and a line says how
// many were left out. The same thread keeps the folder's logs within
// their total, counting files that appear while the program runs: at
// start, after each cut and every FOLDER_SCAN, and before a cut writes its
// copy, which the total counts while it lies beside the file (a file
// without a name until it takes the file's place, so that a run killed in
// the middle of a cut leaves none). A file that
// an earlier run left without the end of its last line gets it before this
// run's first line.
class DailyFileSink : public base::LogSink {
 public:
  static constexpr std::chrono::seconds FOLDER_SCAN{2};

  // `report` receives a line for each record that could not be written;
  // `during_cut`, when given, runs on the cutting thread while a cut is
  // under way, before the new file takes the old one's place (tests hold a
  // cut there).
  DailyFileSink(std::filesystem::path logs_dir, std::string tag, base::LogLevel base_level, LogClock clock,
                StderrWriter report, LogFileBounds bounds = {}, std::function<void()> during_cut = {});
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

  // Under the lock: the file of `path` open for appending, the one open
  // before moved to `retired` (to be closed outside the lock); false, with
  // the failure reported, when it cannot be opened.
  bool open_locked(const std::filesystem::path& path, syncsafe::File& retired);
  // Under the lock: asks the cutting thread for a cut of the open file and
  // keeps the day's records in memory from now on; false when one is under
  // way or the last failed within a minute.
  bool ask_cut_locked(const LocalTimestamp& ts);
  // Under the lock: keeps the record's line for the cut under way, or
  // counts it.
  void hold_locked(std::string line, const base::LogRecord& record);
  // Writes the lines saying how many records were left out before a line
  // of `line_bytes`, if any were and they fit.
  void note_left_out_locked(const LocalTimestamp& ts, std::size_t line_bytes);

  // The cutting thread (day_file_cutter.cpp).
  void cut_loop(std::stop_token stop);
  // Outside the lock: the cut, then the records held meanwhile appended
  // and the new file handed to the writers.
  void run_cut(const Cut& cut);
  // Outside the lock: the file cut and renamed into place, open for
  // appending with its size; none when it failed (reported).
  std::optional<std::pair<syncsafe::File, std::uint64_t>> cut(const Cut& cut);
  // Outside the lock: this application's logs in the folder within their
  // total, the day's file kept.
  void keep_folder();

  std::filesystem::path m_logs_dir;
  std::string m_tag;
  base::LogLevel m_base_level;
  LogClock m_clock;
  StderrWriter m_report;
  LogFileBounds m_bounds;
  std::function<void()> m_during_cut;
  std::mutex m_mutex;
  syncsafe::File m_file;
  std::filesystem::path m_open_path;
  std::uint64_t m_open_bytes = 0;
  bool m_run_marked = false;
  // The cut asked for and not yet taken up; whether the day's records are
  // held for a cut (asked for or under way), of which file, and when the
  // last one failed.
  std::optional<Cut> m_cut_asked;
  bool m_holding = false;
  std::filesystem::path m_held_path;
  std::deque<std::string> m_held;
  std::uint64_t m_held_bytes = 0;
  std::uint64_t m_held_left_out = 0;
  // The kinds of warning held beyond m_held_bytes, one line each.
  std::unordered_set<std::string> m_held_kinds;
  std::uint64_t m_held_kinds_bytes = 0;
  std::optional<std::chrono::steady_clock::time_point> m_cut_failed_at;
  bool m_folder_due = false;
  // Records not written while a cut ran, and while the file stood at its
  // bound with no cut possible; told in the file before the next record.
  std::uint64_t m_cut_left_out = 0;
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
// only. The count lines come from a thread of the sink's own
// ("tavik-log-count"), within STDERR_COUNT_TICK of the minute's end, so a
// terminal is told even when no later warning comes; it sleeps while
// nothing is counted.
class StderrSink : public base::LogSink {
 public:
  static constexpr std::size_t STDERR_LINES_PER_KIND = 10;
  static constexpr std::chrono::seconds STDERR_COUNT_TICK{1};

  explicit StderrSink(StderrWriter writer, LogClock clock = {}, LogFileBounds bounds = {});
  StderrSink(const StderrSink&) = delete;
  StderrSink& operator=(const StderrSink&) = delete;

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
  // The counting thread: ends each minute in which lines were left off.
  void count_loop(std::stop_token stop);

  StderrWriter m_writer;
  LogClock m_clock;
  LogFileBounds m_bounds;
  std::mutex m_mutex;
  std::string m_day;  // the local date the bytes are counted for
  std::uint64_t m_day_bytes = 0;
  bool m_day_spent = false;
  std::optional<std::chrono::system_clock::time_point> m_minute_from;
  std::unordered_map<std::string, KindCount> m_kinds;
  // Whether a line of this minute was left off: the counting thread waits
  // for the minute's end only then.
  bool m_left_off = false;
  std::condition_variable_any m_counted;
  // Last: stopped and joined before the rest goes.
  std::jthread m_counter;
};

// Writes the line and a line feed to the process's standard error in one
// call, so lines of different threads do not mix.
void write_to_stderr(std::string_view line);

}  // namespace tavik::foundation
