/*
 * Turns the text files under /proc into numbers. Memory and load are read afresh on each call,
 * while refresh_processes rebuilds the process table and keeps the tick counts for the next
 * refresh. A CPU share is the difference between two refreshes, so after the first one they are
 * all 0. Unreadable files give zeros or a missing process, not an error.
 */
#include "proc_view.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "tavik/base/small_file.h"
#include "tavik/platform/process.h"
#include "tavik/recorder_services/proc_sampler.h"

namespace tavik::foundation {
namespace {

// The first line with the label directly before a colon counts: "MemTotal:  16384 kB" gives
// 16777216.
std::uint64_t kilobytes_of(std::string_view text, std::string_view label) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(label) || line.size() <= label.size() || line[label.size()] != ':') continue;
    std::string_view rest = line.substr(label.size() + 1);
    // A line with nothing after the colon finds npos; the cap turns that into an empty rest and so
    // a value of 0.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::uint64_t value = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return value * 1024;
  }
  return 0;
}

}  // namespace

MemoryFigures parse_meminfo(std::string_view text) {
  return MemoryFigures{kilobytes_of(text, "MemTotal"), kilobytes_of(text, "MemAvailable"),
                       kilobytes_of(text, "SwapTotal"), kilobytes_of(text, "SwapFree")};
}

double parse_loadavg(std::string_view text) {
  double value = 0;
  // Takes "0.52" from "0.52 0.58 0.59"; without a space the whole text is tried.
  const std::size_t end = std::min(text.find(' '), text.size());
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
  return ec == std::errc() ? value : 0;
}

ProcView::ProcView(std::filesystem::path proc_root) : m_root(std::move(proc_root)) {}

MemoryFigures ProcView::memory() const { return parse_meminfo(base::read_small_file(m_root / "meminfo").value_or("")); }

double ProcView::load_1m() const { return parse_loadavg(base::read_small_file(m_root / "loadavg").value_or("")); }

void ProcView::refresh_processes() {
  static const long TICKS_PER_SECOND = sysconf(_SC_CLK_TCK);
  static const long PAGE_BYTES = sysconf(_SC_PAGESIZE);
  // A steady clock, so setting the system time cannot distort the shares.
  const auto now = std::chrono::steady_clock::now();
  const double elapsed_s = m_refreshed ? std::chrono::duration<double>(now - m_last_refresh).count() : 0.0;
  m_last_refresh = now;
  m_refreshed = true;

  std::vector<ProcessFigures> processes;
  std::map<std::uint32_t, Previous> seen;
  std::error_code ec;
  // With the error code, a root that cannot be opened gives an empty table instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(m_root, ec)) {
    const std::string name = entry.path().filename().string();
    std::uint32_t pid = 0;
    const auto [ptr, parse_ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number that fits 32 bits, which passes over entries such as "self"
    // and "meminfo".
    if (parse_ec != std::errc() || ptr != name.data() + name.size()) continue;
    const auto stat = base::read_small_file(entry.path() / "stat");
    const auto statm = base::read_small_file(entry.path() / "statm");
    if (!stat || !statm) continue;  // ended meanwhile
    const auto ticks = recorder_services::parse_stat_cpu_ticks(*stat);
    const auto pages = recorder_services::parse_statm_resident_pages(*statm);
    if (!ticks || !pages) continue;
    ProcessFigures figures;
    figures.pid = pid;
    figures.name = platform::process_name(pid, m_root).value_or("");
    figures.rss_bytes = *pages * static_cast<std::uint64_t>(PAGE_BYTES > 0 ? PAGE_BYTES : 4096);
    // A process seen before gets its share since then; a new one (or a
    // reused id whose count went down) none yet.
    const auto before = m_previous.find(pid);
    if (before != m_previous.end() && *ticks >= before->second.ticks && elapsed_s > 0 && TICKS_PER_SECOND > 0) {
      // 50 new ticks at 100 per second are 0.5 s; over 2 s elapsed that is 25%. A process busy on
      // two processors reaches 200%.
      const double used_s = static_cast<double>(*ticks - before->second.ticks) / static_cast<double>(TICKS_PER_SECOND);
      figures.cpu_percent = static_cast<float>(100.0 * used_s / elapsed_s);
    }
    seen[pid] = Previous{*ticks};
    processes.push_back(std::move(figures));
  }
  std::sort(processes.begin(), processes.end(),
            [](const ProcessFigures& a, const ProcessFigures& b) { return a.pid < b.pid; });
  // Pointers to elements of the old table end here. Replacing the tick counts as a whole also
  // forgets ended processes, so the map does not grow.
  m_processes = std::move(processes);
  m_previous = std::move(seen);
}

}  // namespace tavik::foundation
