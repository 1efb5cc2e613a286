#pragma once
// How the day's log file is cut when it grows too large: it keeps the head
// of the day (whatever came first), the head of each run of the program
// that day (its start-up, from the line that marks where the run begins),
// the newest lines, and in place of each stretch it drops a marked gap
// that keeps, of the warnings and errors dropped, the first of each kind
// (log_kinds.h), so that a flood of one kind never pushes out a warning of
// another. A file cut before (by this run or an earlier one of the same
// day) keeps its heads, its gaps' warnings and their counts; only the
// lines after them are cut again. A gap's count is of the lines dropped
// and of the records that the lines dropped say were left out.
//
//   <the day's first lines, up to head_bytes>
//   ... [WARN  log] log: lines of this day were dropped from here to keep its file under 8 MiB; ...
//   <the first warning or error of each kind among them>
//   ... [WARN  log] log: 123456 lines in all were dropped between the day's first lines and this one
//   ... [INFO  log] log: this run's lines begin here (process 4242)
//   <the run's first lines, up to run_head_bytes>
//   <a gap as above>
//   <the newest lines, up to tail_bytes>
//
// Thread contract: pure.

#include <cstdint>
#include <string>
#include <string_view>

#include "tavik/foundation/logging.h"

namespace tavik::foundation {

struct DayCutBudget {
  std::uint64_t head_bytes = 0;
  // Each later run's head, and all of them together: the newest runs'
  // heads are kept while they fit (a program that restarts in a loop
  // cannot fill the file with start-ups).
  std::uint64_t run_head_bytes = 0;
  std::uint64_t run_heads_bytes = 0;
  // The gaps' warnings together.
  std::uint64_t kept_bytes = 0;
  std::uint64_t tail_bytes = 0;
  // The day's bound, as the gap's first line names it.
  std::uint64_t bound_bytes = 0;

  // The shares of a day's bound: an eighth for the day's head, a 128th for
  // each later run's head (a start-up takes a few kilobytes) and a
  // sixteenth for them all, a sixteenth for the gaps' warnings, a quarter
  // for the newest lines; a cut file holds about half its bound.
  static DayCutBudget of(std::uint64_t per_day_bytes);
};

// The file's new text; `ts` stamps the gap's lines written now. Text that
// holds nothing to drop comes back unchanged.
std::string cut_day_text(std::string_view text, const DayCutBudget& budget, const LocalTimestamp& ts);

// The line (without its line feed) the day file writes where a run of the
// program begins writing to it.
std::string run_begins_line(const LocalTimestamp& ts, long process_id);

// "log: 12 records were left out here: <why>", with its line feed: the
// records that could not be written. A cut that drops the line adds them
// to its gap's count.
std::string left_out_line(const LocalTimestamp& ts, std::uint64_t count, std::string_view why);

// The message with every later line that would read as one of the log's
// own lines (a gap's, a run's beginning) indented, so that a record cannot
// forge them; a message of one line comes back unchanged.
std::string guard_own_lines(std::string message);

// "8 MiB", or "4096 bytes" for a bound that is no whole number of MiB.
std::string log_size_text(std::uint64_t bytes);

}  // namespace tavik::foundation
