/*
 * Runs phone session imports on one background thread. start() and resume() only set flags and
 * collect device ids under m_mutex, then wake loop(), which takes them over and calls run_pass()
 * with the mutex released. A pass applies device records, then hands each ready staged upload to
 * import_one(), which first asks drop_if_already_imported() whether it holds anything new, then
 * imports or refuses it and reports the outcome through emitted events. The flags and the device
 * set are shared between callers and the thread, so the code here touches them only under m_mutex.
 */
#include "tavik/sync/import/import_worker.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/json/json.h"
#include "tavik/library/library_events.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sync/import/already_imported.h"
#include "tavik/sync/import/held_staged_files.h"
#include "tavik/sync/import/import_readiness.h"
#include "tavik/sync/import/imported_leftovers.h"
#include "tavik/sync/import/library_links.h"
#include "tavik/sync/import/phone_session_import.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/import_record_lock.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_leftovers.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/inbox/staged_removal.h"

namespace tavik::sync {
namespace {

// How many times a pass judges an upload that a phone's stores keep
// changing before it leaves it for the next pass.
constexpr int JUDGEMENTS_OF_AN_UPLOAD = 3;

StagedSessionView view_of(const SyncImportServices& services, const IdentityX25519Secret& opening,
                          const std::string& device, const std::string& session) {
  return StagedSessionView{services.inbox_root, device, session, opening};
}

// One record of kind "profile" is enough; with records of other kinds only, start() goes on to
// look at the staged sessions.
bool has_profile_record(const std::filesystem::path& root, std::string_view device_id) {
  for (const auto& [kind, name] : list_device_records(root, device_id)) {
    if (kind == "profile") return true;
  }
  return false;
}

// Splits failures in two: these three become a recorded refusal in import_one(), while nullopt
// means the upload is not refused and, unless it is Entombed, is reported as still receiving.
std::optional<RefusalReason> refusal_reason_of(ImportError error) {
  switch (error) {
    case ImportError::Sealed:
      return RefusalReason::Sealed;
    case ImportError::Unsupported:
      return RefusalReason::Unsupported;
    case ImportError::Undecodable:
      return RefusalReason::Undecodable;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Reads the title from a library session's manifest.json; the Done reports use it too. A missing
// or unparsable manifest, a title that is no string and one of nothing but white space all give
// nullopt, so a caller never gets an empty title.
std::optional<std::string> refused_session_title(const std::filesystem::path& sessions_folder,
                                                 std::string_view library_session) {
  auto text = sealfile::read_session_file_text(sessions_folder / std::string(library_session) / "manifest.json");
  if (!text) return std::nullopt;
  auto manifest = json::parse(*text);
  if (!manifest) return std::nullopt;
  const json::Value* title = manifest->find("title");
  if (title == nullptr || !title->is_string()) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_white(title->as_string());
  if (trimmed.empty()) return std::nullopt;
  // Copied out, because the trimmed view points into the manifest, which ends with this call.
  return std::string(trimmed);
}

SyncImportWorker::SyncImportWorker(SyncImportServices services) : m_services(std::move(services)) {
  // Started in the body rather than the initializer list, so that every member loop() uses is
  // constructed before the thread can touch it.
  m_thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "sync-import");
    loop();
  });
}

SyncImportWorker::~SyncImportWorker() { stop(); }

void SyncImportWorker::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  // A thread cannot join itself, so a stop() reached from the worker's own callbacks only sets the
  // flag. The joinable() test lets the destructor call stop() again after an explicit one.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool SyncImportWorker::stopping() const {
  std::lock_guard lock(m_mutex);
  return m_stopping;
}

// Returns when no pass is queued or running, and also when the worker is stopping, so a return
// does not prove that the queued work was done.
void SyncImportWorker::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_stopping || (!m_pending && !m_running); });
}

// True means that a pass was queued, not that anything was imported. Without a profile record for
// this device, the staged sessions of all devices are looked at, and the first one ready is
// enough.
bool SyncImportWorker::start(std::string_view device_id) {
  if (stopping()) return false;
  bool work = has_profile_record(m_services.inbox_root, device_id);
  if (!work) {
    if (!m_services.opening) return false;
    auto opening = m_services.opening();
    if (!opening) return false;
    for (const auto& [device, session] : list_staged_sessions(m_services.inbox_root)) {
      if (is_ready_to_import(view_of(m_services, *opening, device, session))) {
        work = true;
        break;
      }
    }
  }
  if (!work) return false;
  {
    std::lock_guard lock(m_mutex);
    // Asked again because the mutex was free during the folder scan above, and stop() may have run
    // meanwhile.
    if (m_stopping) return false;
    m_devices.insert(std::string(device_id));
    m_pending = true;
  }
  m_wake.notify_all();
  return true;
}

// Queues a pass without looking for work first, and asks that pass for the sweep of staged files
// that are already imported.
void SyncImportWorker::resume() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_pending = true;
    m_sweep_due = true;
  }
  m_wake.notify_all();
}

void SyncImportWorker::loop() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] { return m_stopping || m_pending; });
    // Stopping wins over pending work: a pass queued but not begun is dropped.
    if (m_stopping) break;
    std::set<std::string> devices = std::move(m_devices);
    // A moved-from set is valid but its content is unspecified, so it is emptied explicitly before
    // new ids are collected.
    m_devices.clear();
    m_pending = false;
    m_running = true;
    // The pass runs unlocked, so start(), resume() and stop() need not wait for an import, and
    // run_pass() can take the mutex itself.
    lock.unlock();
    run_pass(devices);
    lock.lock();
    m_running = false;
    // A start() during the pass sets m_pending again; waiters are then left asleep until the pass
    // that follows has ended too.
    if (!m_pending) m_idle.notify_all();
  }
  m_running = false;
  // stop() notifies only m_wake, so threads in wait_idle() are woken from here.
  m_idle.notify_all();
}

void SyncImportWorker::run_pass(const std::set<std::string>& devices) {
  // What an import or a write killed midway left (a pass runs when the
  // vault opens at start, and after hellos).
  (void)sweep_inbox_leftovers(m_services.inbox_root, std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count());
  // Returning here or below leaves m_sweep_due as it was, so a requested sweep is still due at the
  // next pass that gets that far.
  if (!m_services.opening) return;
  auto opening = m_services.opening();
  if (!opening) {
    TAVIK_LOG_WARN(log_target::SERVER, "sync: import pass skipped: {}", opening.error());
    return;
  }
  // Records go first, before any session of this pass is imported. Only devices named to start()
  // are in this set, while the staged sessions below are taken from every device.
  for (const std::string& device : devices) {
    if (m_services.apply_records && m_services.apply_records(device, *opening)) {
      library::emit_library_changed(m_services.emit, library::LibraryChangeKind::Updated, "");
      emit_sync_changed(m_services.emit);
    }
  }
  const std::map<std::string, std::string> names =
      m_services.device_names ? m_services.device_names() : std::map<std::string, std::string>{};
  for (const auto& [device, session] : list_staged_sessions(m_services.inbox_root)) {
    // Stopping waits for the session at hand only.
    if (stopping()) return;
    if (!is_ready_to_import(view_of(m_services, *opening, device, session))) continue;
    // A session deleted before its turn is skipped here; import_one() asks again for a deletion
    // that arrives during the import.
    if (is_tombstoned(m_services.inbox_root, session, device)) continue;
    import_one(*opening, names, device, session);
  }
  // After the imports, which judge a whole upload first. Only at the first
  // pass of a run and of each opening of the vault: a folder whose files
  // the record all holds may also be a phone's upload still under way,
  // which a later file can make new.
  bool sweep = false;
  {
    std::lock_guard lock(m_mutex);
    // Reads and clears the request in one step under the mutex, so a resume() that comes after
    // this line asks for a sweep of its own in the next pass.
    sweep = std::exchange(m_sweep_due, false);
  }
  if (sweep) (void)sweep_imported_staged_files(m_services.inbox_root, m_services.sessions_folder, *opening);
}

// True tells import_one() to leave the upload alone: it was dropped as already imported, is
// incomplete, or kept changing. False means it should be imported. The payload is a copy, so the
// changes made for the Done report do not reach the caller's.
bool SyncImportWorker::drop_if_already_imported(const StagedSessionView& view, SyncImportPayload payload) {
  std::optional<std::string> library_id;
  // Ends at the first judgement that still holds under the locks. If stores land during all three,
  // judged runs 0, 1, 2, library_id stays empty and the upload is kept for a later pass.
  for (int judged = 0; judged < JUDGEMENTS_OF_AN_UPLOAD && !library_id; ++judged) {
    std::optional<ImportedBefore> before;
    {
      // The folder lock is taken before the record lock, here and below. Keep that order: two
      // threads taking them in opposite orders could block each other for good.
      std::lock_guard folders(finalize::session_folder_lock());
      std::lock_guard records(import_record_lock());
      before = imported_before(view, m_services.sessions_folder);
    }
    if (!before) return false;
    // The digests of a whole upload are taken with no lock held, so that
    // no phone's store and no other session waits for them.
    const StagedFilesHeld staged = staged_files_held(view, before->record);
    switch (judge_upload_again(staged)) {
      case UploadAgain::Import:
        return false;
      case UploadAgain::Incomplete:
        // Neither imported nor dropped, and no event is sent: the staged files stay as they are.
        return true;
      case UploadAgain::Unchanged:
        break;
    }
    std::lock_guard folders(finalize::session_folder_lock());
    std::lock_guard records(import_record_lock());
    // From this look to the removal no store can land.
    const StagedStoresHeldOff stores_held;
    // What was judged must still be so: the record the digests were held
    // against, and every staged file as it was before it was read. A store
    // that landed meanwhile sends the upload to be judged again.
    const std::optional<ImportedBefore> now = imported_before(view, m_services.sessions_folder);
    if (!now) return false;
    if (now->library_id != before->library_id || now->record != before->record ||
        !staged_files_unchanged(view, staged)) {
      // Leaving the iteration releases both locks and the hold on stores, so the next round again
      // takes its digests unlocked.
      continue;
    }
    if (auto dropped = remove_staged_files(stores_held, view.inbox_root, view.device_id, view.session, staged.held);
        !dropped) {
      // A failed removal is only logged. The content is in the library either way, so the upload
      // still counts as dropped and is reported as Done.
      TAVIK_LOG_WARN(log_target::SERVER, "sync: the staged copy of {} was not removed: {}", view.session,
                     inbox_error_name(dropped.error()));
    }
    library_id = std::move(before->library_id);
  }
  if (!library_id) {
    TAVIK_LOG_INFO(log_target::SERVER, "sync: {} from {} changed each time it was judged again; it waits for the next pass",
                   view.session, view.device_id);
    return true;
  }
  TAVIK_LOG_INFO(log_target::SERVER, "sync: {} from {} is already in the library as {}; not imported again",
                 view.session, view.device_id, *library_id);
  // What the phone sent is in the library: the upload's report ends.
  payload.library_session = *library_id;
  payload.stage = ImportStage::Done;
  payload.title = refused_session_title(m_services.sessions_folder, *library_id);
  emit_sync_import(m_services.emit, payload);
  return true;
}

// Takes one upload from judgement to its final report. The success path sends its events in a
// fixed order: Added, the finishing stages, Updated, then Done.
void SyncImportWorker::import_one(const IdentityX25519Secret& opening, const std::map<std::string, std::string>& names,
                                  const std::string& device, const std::string& session) {
  const StagedSessionView view = view_of(m_services, opening, device, session);
  const auto named = names.find(device);
  SyncImportPayload payload{.device_id = device,
                            .device_name = named != names.end() ? named->second : device,
                            .session = session,
                            .library_session = std::nullopt,
                            .stage = ImportStage::Importing,
                            .received = std::nullopt,
                            .total = std::nullopt,
                            .title = std::nullopt};
  // Comes before the Importing event, so an upload with nothing new never shows up as an import.
  if (drop_if_already_imported(view, payload)) return;
  emit_sync_import(m_services.emit, payload);

  auto imported = import_phone_session(view, m_services.sessions_folder);
  if (imported) {
    const std::string& library_id = *imported;
    // The deletion may have arrived after the check in run_pass(). The import record is then
    // cleared and the function returns before the library is announced as changed.
    if (is_tombstoned(m_services.inbox_root, session, device)) {
      TAVIK_LOG_INFO(log_target::SERVER, "sync: {} from {} was deleted as it landed as {}", session, device,
                     library_id);
      (void)clear_import_record(m_services.inbox_root, m_services.sessions_folder, device, library_id);
      return;
    }
    TAVIK_LOG_INFO(log_target::SERVER, "sync: imported {} from {} as {}", session, device, library_id);
    library::emit_library_changed(m_services.emit, library::LibraryChangeKind::Added, library_id);
    payload.library_session = library_id;
    finish_synced_session(m_services.sessions_folder, library_id, m_services.finishing, [&](ImportStage stage) {
      // Each stage is reported from a copy, so payload keeps its own stage until it is set to Done
      // below.
      SyncImportPayload report = payload;
      report.stage = stage;
      emit_sync_import(m_services.emit, report);
    });
    library::emit_library_changed(m_services.emit, library::LibraryChangeKind::Updated, library_id);
    payload.stage = ImportStage::Done;
    payload.title = refused_session_title(m_services.sessions_folder, library_id);
    emit_sync_import(m_services.emit, payload);
    // Called last, when finishing has returned and the Done report is out.
    if (m_services.on_imported) m_services.on_imported(library_id);
    return;
  }

  const ImportError error = imported.error();
  if (error == ImportError::Entombed) {
    TAVIK_LOG_INFO(log_target::SERVER, "sync: {} from {} was deleted on the device; not imported", session, device);
    return;
  }
  if (const auto reason = refusal_reason_of(error)) {
    TAVIK_LOG_WARN(log_target::SERVER, "sync: {} from {} refused: {}", session, device, import_error_name(error));
    std::optional<std::string> title = staged_session_title(view);
    // A refusal that could not be recorded is only logged; the event below is sent all the same.
    if (auto written = write_phone_refusal(view, *reason); !written) {
      TAVIK_LOG_WARN(log_target::SERVER, "sync: refusal of {} not recorded: {}", session,
                     import_error_name(written.error()));
    }
    emit_sync_refused(m_services.emit, SyncRefusedPayload{.device_id = device,
                                                          .session = session,
                                                          .reason = *reason,
                                                          .title = std::move(title),
                                                          .recorded_at_unix_seconds = recorded_at_of(session)});
    emit_sync_changed(m_services.emit);
    return;
  }
  TAVIK_LOG_WARN(log_target::SERVER, "sync: {} not imported: {}; tried again at the next hello", session,
                 import_error_name(error));
  payload.stage = ImportStage::Receiving;
  // Without progress figures, received and total stay unset and the event carries the stage alone.
  if (auto progress = receiving_progress(view)) {
    payload.received = progress->first;
    payload.total = progress->second;
  }
  emit_sync_import(m_services.emit, payload);
}

}  // namespace tavik::sync
