#pragma once
// How the day's log file is cut when it grows too large: it keeps the head
// of the day (the start-up and whatever came first), the newest lines, and
// between them a marked gap that keeps, of the warnings and errors it
// dropped, the first of each kind (log_kinds.h), so that a flood of one
// kind never pushes out a warning of another. A file cut before (by this
// run or an earlier one of the same day) keeps its head, its gap's
// warnings and its count; only the newest lines move on.
//
//   <the day's first lines, up to head_bytes>
//   ... [WARN  log] log: lines of this day were dropped from here to keep its file under 8 MiB; ...
//   <the first warning or error of each kind among them, up to kept_bytes>
//   ... [WARN  log] log: 123456 lines in all were dropped between the day's first lines and this one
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
  std::uint64_t kept_bytes = 0;
  std::uint64_t tail_bytes = 0;
  // The day's bound, as the gap's first line names it.
  std::uint64_t bound_bytes = 0;

  // The shares of a day's bound: an eighth for the head (a start-up takes
  // a few kilobytes), a sixteenth for the gap's warnings, a quarter for the
  // newest lines; a cut file holds less than half its bound.
  static DayCutBudget of(std::uint64_t per_day_bytes);
};

// The file's new text; `ts` stamps the gap's lines written now. Text that
// holds nothing to drop comes back unchanged.
std::string cut_day_text(std::string_view text, const DayCutBudget& budget, const LocalTimestamp& ts);

// "8 MiB", or "4096 bytes" for a bound that is no whole number of MiB.
std::string log_size_text(std::uint64_t bytes);

}  // namespace tavik::foundation
