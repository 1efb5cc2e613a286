/*
 * Turns byte counts into one progress text, which show() either redraws in place on a terminal or
 * prints when a new quarter is reached, starting afresh when the file name changes.
 */
#include "fetch_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace tavik::model_fetch {

void ProgressLine::show(const std::string& file, std::uint64_t bytes, std::uint64_t total) {
  if (file != m_file) {
    finish();
    m_file = file;
    m_last_quarter = -1;
  }
  const double share = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(bytes) / static_cast<double>(total));
  const std::string line = fmt::format("  {}: {:.1f} of {:.1f} MB ({:.0f}%)", file, static_cast<double>(bytes) / 1e6,
                                       static_cast<double>(total) / 1e6, share * 100.0);
  if (m_terminal) {
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    m_open = true;
  } else if (const int quarter = static_cast<int>(share * 4.0); quarter > m_last_quarter) {
    // Quarters run from 0 to 4: a jump from 10% to 80% prints a single line, for quarter 3, and
    // later calls below 100% print nothing.
    m_last_quarter = quarter;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void ProgressLine::finish() {
  if (!m_open) return;
  std::fputc('\n', stderr);
  m_open = false;
}

}  // namespace tavik::model_fetch
