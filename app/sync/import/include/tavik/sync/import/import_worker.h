#pragma once
// The sync import worker: one thread of its own ("sync-import") that turns
// what phones uploaded into library content. A pass merges the profile
// records the devices that asked for it uploaded, then imports every ready
// staged session of every device, finishes each imported one, refuses the
// sessions that can never be imported and reports the rest as still
// receiving. A ready session that brings nothing the library does not
// already hold from its last import (already_imported.h) is not imported
// again: its staged copy is dropped and its report ends as done; one that
// lacks a file its last import took waits. The first pass of a run, and
// the first after each resume(), then sweeps the staged files that imports
// left behind (imported_leftovers.h).
//
// start() runs inside a sync request: it checks cheaply whether there is
// work and, when there is, asks the thread for a pass; resume() asks for
// one when the vault opens, so an import cut short at the last run goes on
// at start. A start while a
// pass runs asks for one more pass and adds its device to it, so passes
// never overlap and threads never pile up. stop() (and the destructor)
// ends the thread between two sessions and joins it.
//
//   SyncImportWorker worker(services);
//   worker.start(device_id);   // from the routes, any thread
//
// Thread contract: start() from any thread; everything else of a pass runs
// on the worker's thread, events included.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/import/finishing_pipeline.h"
#include "tavik/sync/import/staged_inputs.h"
#include "tavik/sync/server/sync_events.h"

namespace tavik::sync {

struct SyncImportServices {
  std::filesystem::path inbox_root;
  std::filesystem::path sessions_folder;
  // The desktop's opening material; an error text while it cannot be had
  // (a locked vault).
  std::function<std::expected<IdentityX25519Secret, std::string>()> opening;
  // Device id -> the name to show (display name, else name).
  std::function<std::map<std::string, std::string>()> device_names;
  // Merges the device's uploaded profile records; true when any merged.
  std::function<bool(std::string_view device_id, const IdentityX25519Secret& opening)> apply_records;
  SyncEmit emit;
  FinishingSteps finishing;
  // Called with each session that was imported and finished, for the
  // workflows' "imported" trigger; empty until workflows use it.
  std::function<void(std::string_view library_session)> on_imported;
};

// The title of a library session's manifest, trimmed; none when empty.
std::optional<std::string> refused_session_title(const std::filesystem::path& sessions_folder,
                                                 std::string_view library_session);

class SyncImportWorker {
 public:
  explicit SyncImportWorker(SyncImportServices services);
  ~SyncImportWorker();
  SyncImportWorker(const SyncImportWorker&) = delete;
  SyncImportWorker& operator=(const SyncImportWorker&) = delete;

  // True when a pass was asked for: a ready staged session of any device,
  // or a profile record the device uploaded.
  bool start(std::string_view device_id);
  // Asks for a pass over what is staged, with no device's records: the
  // sessions an import cut short (the process killed while it ran) are
  // imported without waiting for their phone's next hello. Called when the
  // vault opens; the pass looks at the staged sessions on the worker's
  // thread.
  void resume();
  // Ends the thread after the session at hand and joins it; later starts
  // do nothing.
  void stop();
  // Blocks until no pass is asked for or running (tests and shutdown).
  void wait_idle();

  // One pass on the calling thread, for the given requesting devices.
  void run_pass(const std::set<std::string>& devices);

 private:
  void loop();
  bool stopping() const;
  void import_one(const IdentityX25519Secret& opening, const std::map<std::string, std::string>& names,
                  const std::string& device, const std::string& session);
  // A staged session that brings nothing new is not imported again: its
  // staged copy is dropped and its report ends with the library session it
  // is. One that lacks a file its last import took is left to wait. True
  // when it is not to be imported now.
  bool drop_if_already_imported(const StagedSessionView& view, SyncImportPayload payload);

  SyncImportServices m_services;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::set<std::string> m_devices;  // the requesting devices of the next pass
  bool m_pending = false;
  bool m_running = false;
  bool m_stopping = false;
  // The staged leftovers of imports are swept at the next pass.
  bool m_sweep_due = true;
  std::thread m_thread;
};

}  // namespace tavik::sync
