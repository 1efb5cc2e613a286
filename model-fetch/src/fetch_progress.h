#pragma once
// The download progress on stderr: on a terminal one line rewritten in
// place; elsewhere (a log, a test) a line at each quarter of the file.
//
// Thread contract: the fetching thread only.

#include <cstdint>
#include <string>

namespace tavik::model_fetch {

class ProgressLine {
 public:
  explicit ProgressLine(bool terminal) : m_terminal(terminal) {}
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(const std::string& file, std::uint64_t bytes, std::uint64_t total);
  // Ends a line left open on a terminal.
  void finish();

 private:
  bool m_terminal;
  bool m_open = false;
  std::string m_file;
  int m_last_quarter = -1;
};

}  // namespace tavik::model_fetch
