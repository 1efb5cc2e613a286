#pragma once
// One start of tavik, or of the anchor, under the benchmark's own display,
// timed from the moment the benchmark started the process (bench_startup).
//
// Both programs run with the benchmark's environment, which names the
// display and the private folders. Every process here is ended by its id
// before a call returns.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::bench {

// A display of the benchmark's own (Xvfb), set as DISPLAY while it lives.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  // Empty when the display runs; otherwise why it does not.
  const std::string& failure() const { return m_failure; }

 private:
  pid_t m_pid = -1;
  std::string m_failure;
};

// A phase and its time since the process was started, in milliseconds.
using Phases = std::vector<std::pair<std::string, double>>;

struct TavikStart {
  double socket_ms = 0;   // the one-instance socket answered a ring
  double window_ms = 0;   // the day log said "main window made"
  double painted_ms = 0;  // the day log said "page painted"
  double rows_ms = 0;     // the day log said "library rows shown"
  Phases phases;          // every "start-up:" line, placed on the same clock
};

struct AnchorStart {
  double window_ms = 0;
  double painted_ms = 0;
  Phases phases;
};

// Starts tavik on `profile` (its day log's folder emptied first), rings its
// one-instance socket until it answers and waits for the page's first
// paint and the library's first rows; then ends it. An error text when it
// did not get there within `limit`.
std::variant<TavikStart, std::string> start_tavik(const std::filesystem::path& tavik,
                                                  const std::filesystem::path& profile,
                                                  std::chrono::seconds limit);

// Starts the anchor on the page folder with its web view data in `data`
// and waits until it says the page painted.
std::variant<AnchorStart, std::string> start_anchor(const std::filesystem::path& anchor,
                                                    const std::filesystem::path& page,
                                                    const std::filesystem::path& data, std::chrono::seconds limit);

}  // namespace tavik::bench
