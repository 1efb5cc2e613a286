#pragma once
// What the finalize roads that start on their own (orphan recovery, launch
// reconcile, the start-up integrity pass, a retry) need of the running
// application beyond the FinalizeContext: the page's events, the recording
// that runs now, the library's folder listing and the workflow trigger.
// The shell builds one at assembly; tests build one over a temporary
// profile.
//
// Thread contract: shared read-only once built; its functions may be called
// from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/ui_events.h"

namespace tavik::finalize {

// What the application's orphan scans leave for later: the sessions the
// latest scan passed over only until their first minute is over (a later
// scan of this run takes them), and whether any scan has looked at every
// folder yet. A session left unfinished by an earlier run waits for its
// recovery until the first scan, and then while the latest one leaves it
// for later.
//
// Thread contract: any thread; one lock, held for one call.
class OrphanScanLedger {
 public:
  // The end of a scan: the sessions it passed over for their minute.
  void record_scan(std::set<std::string, std::less<>> passed_over);
  bool has_scanned() const;
  bool leaves_for_later(std::string_view session_id) const;

 private:
  mutable std::mutex m_mutex;
  bool m_scanned = false;
  std::set<std::string, std::less<>> m_passed_over;
};

struct FinalizeApp {
  FinalizeContext context;
  // The page's events; required.
  std::shared_ptr<UiEvents> events;
  // The session id of the recording that runs in this process, if any.
  std::function<std::optional<std::string>()> recording_session_id;
  // True while a recording is being started (no session is touched then).
  std::function<bool()> recording_starting;
  // The session folders of the sessions root, in listing order (the
  // library's rule); none: an empty library.
  std::function<std::expected<std::vector<std::filesystem::path>, std::string>(const std::filesystem::path& sessions)>
      list_session_folders;
  // Enqueues the "finalize_failed" workflows of the session; none: no
  // workflows exist.
  std::function<void(std::string_view session_id)> finalize_failed;
  // Runs work on the application's blocking pool and returns at once;
  // none: a detached thread.
  std::function<void(std::function<void()>)> spawn_blocking;
  // Asks for another orphan scan at this unix time: a session the scan
  // passed over may be a candidate by then (OrphanRelook). None: the next
  // scan comes with the next start or change of the held keys.
  std::function<void(std::int64_t unix_seconds)> look_again_at;
  // When this run of the program started (the assembly). Only one copy of
  // the program opens a profile, so an import folder written before then
  // and still without its manifest belongs to no import that can go on.
  // None: not known; such a folder goes once it has been quiet for the
  // quiet time (abandoned_imports.h).
  std::optional<std::chrono::system_clock::time_point> run_started_at;
  // What this application's orphan scans left for later.
  std::shared_ptr<OrphanScanLedger> orphan_scans = std::make_shared<OrphanScanLedger>();

  std::vector<std::filesystem::path> session_folders() const;
  void library_changed(std::string_view kind, std::string_view session_id) const;
  void spawn(std::function<void()> work) const;
};

}  // namespace tavik::finalize
