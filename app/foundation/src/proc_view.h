#pragma once
// The machine as /proc shows it, for the perf sampler: memory and swap
// (/proc/meminfo), the one-minute load (/proc/loadavg) and every process's
// name, resident memory and processor share since the previous refresh.
//
// Thread contract: one owner thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::foundation {

struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_free_bytes = 0;
};

// The figures of a /proc/meminfo text (kB values); missing lines give 0.
MemoryFigures parse_meminfo(std::string_view text);
// The first figure of a /proc/loadavg text; 0 when there is none.
double parse_loadavg(std::string_view text);

struct ProcessFigures {
  std::uint32_t pid = 0;
  std::string name;
  std::uint64_t rss_bytes = 0;
  float cpu_percent = 0;  // of one processor, since the previous refresh
};

class ProcView {
 public:
  explicit ProcView(std::filesystem::path proc_root = "/proc");

  MemoryFigures memory() const;
  double load_1m() const;
  // Reads every process again; processes that ended are dropped. The
  // table is in process id order.
  void refresh_processes();
  const std::vector<ProcessFigures>& processes() const { return m_processes; }

 private:
  struct Previous {
    std::uint64_t ticks = 0;
  };

  std::filesystem::path m_root;
  std::vector<ProcessFigures> m_processes;
  std::map<std::uint32_t, Previous> m_previous;
  std::chrono::steady_clock::time_point m_last_refresh;
  bool m_refreshed = false;
};

}  // namespace tavik::foundation
