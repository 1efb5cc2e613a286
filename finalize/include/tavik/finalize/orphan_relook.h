#pragma once
// A later orphan scan in this run. A scan passes over a session that may
// still be recording: one younger than a minute, or one whose heartbeat is
// live (its process runs, or another machine wrote it lately). Once that
// can have changed, the scan asks for another look at the time it names,
// so a recording killed moments before this start is finished in this run,
// not at the next start.
//
//   OrphanRelook relook([app] { spawn_orphan_recovery(app); });
//   relook.look_at(unix_seconds);   // the scan's wish (FinalizeApp::look_again_at)
//
// One look is pending at a time: an earlier time replaces a later one (the
// scan it starts asks again for what is still waiting), a later one is
// dropped. The scan function only hands the scan to the application's
// blocking pool, so stopping the relook never waits for a scan.
//
// Thread contract: look_at from any thread; stop and the destructor end
// the waiting thread and join it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tavik::finalize {

class OrphanRelook {
 public:
  explicit OrphanRelook(std::function<void()> scan);
  ~OrphanRelook();
  OrphanRelook(const OrphanRelook&) = delete;
  OrphanRelook& operator=(const OrphanRelook&) = delete;

  // A scan at `unix_seconds`, at once when that time has passed. Nothing
  // after stop().
  void look_at(std::int64_t unix_seconds);
  // Ends the waiting thread (a scan it started runs on); idempotent. Not
  // from the scan function.
  void stop();

 private:
  void run(std::stop_token stop);

  std::function<void()> m_scan;
  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::optional<std::int64_t> m_due;
  std::jthread m_thread;
};

}  // namespace tavik::finalize
