#pragma once
// The two outputs init_logging installs: the daily file and standard
// error. Exposed so tests can drive them with their own clock and writer.
//
// Thread contract: each sink serialises its own writes; records arrive from
// every thread, the native libraries' threads included.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "tavik/base/log.h"
#include "tavik/foundation/logging.h"
#include "tavik/syncsafe/file.h"

namespace tavik::foundation {

// Appends each record to the file of its local day, opening the next
// day's file when the date changes. Lines never interleave: the lock
// covers the name check, any reopening, the write and the flush. The
// files stay within `bounds`: a file is cut down to its last lines before
// a record would take it past the day's bound, and each opening of a file
// drops the oldest others past the total.
class DailyFileSink : public base::LogSink {
 public:
  // `report` receives a line for each record that could not be written.
  DailyFileSink(std::filesystem::path logs_dir, std::string tag, base::LogLevel base_level, LogClock clock,
                StderrWriter report, LogFileBounds bounds = {});

  base::LogLevel max_level() const override { return m_base_level; }
  bool accepts(base::LogLevel level, std::string_view target) const override;
  void write(const base::LogRecord& record) override;

  // The file of the local day containing `instant`.
  std::filesystem::path path_for(std::chrono::system_clock::time_point instant) const;

 private:
  // Under the lock: the file of `path` open for appending; false, with the
  // failure reported, when it cannot be opened.
  bool open_locked(const std::filesystem::path& path);
  // Under the lock: cuts the open file down to its last lines when
  // `incoming` more bytes would take it past the day's bound. A file that
  // cannot be cut is reported and tried again half a bound later; the
  // record is written all the same.
  void make_room_locked(const LocalTimestamp& ts, std::uint64_t incoming);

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
};

// Copies warnings and errors, every target, in the short form; drops the
// GPU capability probe of ggml.
class StderrSink : public base::LogSink {
 public:
  explicit StderrSink(StderrWriter writer);

  base::LogLevel max_level() const override { return base::LogLevel::Warn; }
  bool accepts(base::LogLevel level, std::string_view target) const override;
  void write(const base::LogRecord& record) override;

 private:
  StderrWriter m_writer;
  std::mutex m_mutex;
};

// Writes the line and a line feed to the process's standard error in one
// call, so lines of different threads do not mix.
void write_to_stderr(std::string_view line);

}  // namespace tavik::foundation
