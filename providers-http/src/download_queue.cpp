/*
 * Runs model downloads one at a time on a worker thread and keeps the list of them in a file.
 * Callers change the entries under m_mutex, save them and wake the worker, which picks the first
 * entry that is due, runs it through the run_job hook and turns the result into a finished, failed
 * or waiting entry. m_active holds the phase shown for the running download, m_running the signals
 * that cancel or reconnect it. Saving, events and the job itself run with m_mutex released,
 * because they take it themselves.
 */
#include "tavik/providers_http/download_queue.h"

#include <exception>
#include <future>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/providers_http/model_download.h"
#include "tavik/providers_http/model_install.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::providers_http {

// The shipped catalogue is not owned: its deleter does nothing, which lets one pointer type hold
// it as well as a catalogue given to use_catalogue().
DownloadQueue::DownloadQueue(std::filesystem::path file, std::filesystem::path models_dir)
    : m_file(std::move(file)),
      m_models_dir(std::move(models_dir)),
      m_catalogue(std::shared_ptr<const ModelCatalogue>(&shipped_model_catalogue(), [](const ModelCatalogue*) {})) {}

DownloadQueue::~DownloadQueue() { stop(); }

void DownloadQueue::use_catalogue(ModelCatalogue catalogue) {
  std::lock_guard lock(m_mutex);
  m_catalogue = std::make_shared<const ModelCatalogue>(std::move(catalogue));
}

// The caller shares ownership, so a catalogue in use outlives its replacement by use_catalogue().
std::shared_ptr<const ModelCatalogue> DownloadQueue::catalogue() const {
  std::lock_guard lock(m_mutex);
  return m_catalogue;
}

void DownloadQueue::set_retry_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_retry_delay = delay;
}

void DownloadQueue::set_progress_interval(std::chrono::milliseconds interval) {
  std::lock_guard lock(m_mutex);
  m_progress_interval = interval;
}

void DownloadQueue::start(DownloadQueueHooks hooks) {
  {
    std::lock_guard lock(m_mutex);
    // The flag is not cleared by stop(), so a queue starts once in its life.
    if (m_started) return;
    m_started = true;
    // Set before the worker exists and not changed afterwards, which is why the worker reads the
    // hooks without the lock.
    m_hooks = std::move(hooks);
  }
  adopt_builtin_install_of_shared_id(*catalogue(), m_models_dir / "llm");
  // The entries are in place and announced before the worker or the network watch can act on them.
  load();
  emit_changed();
  m_worker = base::start_named_thread("tavik-downloads", [this](std::stop_token stop) { worker(stop); });
  if (m_hooks.watch_network) m_network_watch = m_hooks.watch_network([this] { network_returned(); });
}

void DownloadQueue::stop() {
  // No word of the network after this: the watch's thread has ended.
  m_network_watch.reset();
  // Not started, or already joined: this lets the destructor follow an explicit stop().
  if (!m_worker.joinable()) return;
  // Requested before the cancel flag is set: a job that ends because of that flag must find the
  // stop already requested, or the worker would take it for a user's cancel and drop the entry.
  m_worker.request_stop();
  {
    std::lock_guard lock(m_mutex);
    if (m_running) m_running->signals.cancel->store(true);
  }
  m_wake.notify_all();
  m_worker.join();
}

void DownloadQueue::wake() {
  {
    std::lock_guard lock(m_mutex);
    // A flag rather than a bare notify, so that a wake sent while the worker is busy with a
    // download still ends its next wait at once.
    m_wake_pending = true;
  }
  m_wake.notify_all();
}

std::expected<void, QueueError> DownloadQueue::enqueue(DownloadKind kind, std::string_view id) {
  {
    std::lock_guard lock(m_mutex);
    if (!names_a_model(*m_catalogue, id)) return std::unexpected(QueueError{true, "unknown model " + std::string(id)});
    for (const QueueEntry& entry : m_entries) {
      // An id already queued counts as success and leaves its entry as it is, even a failed one;
      // retry() is what revives that.
      if (entry.id == id) return {};
    }
    m_entries.push_back(QueueEntry{kind, std::string(id), 0, std::nullopt});
  }
  // A failed save is returned to the caller, but the entry stays in memory and the worker is woken
  // all the same.
  auto saved = save_entries();
  wake();
  return saved;
}

// Removes the entry at once, whether it waits, has failed or is running. For a running download
// only the flag is set here: the worker reports the outcome and clears the leftovers once the job
// has ended, as the job may still be writing them. Otherwise both happen here.
std::expected<void, QueueError> DownloadQueue::cancel(std::string_view id) {
  std::optional<DownloadKind> clear_kind;
  {
    std::lock_guard lock(m_mutex);
    std::optional<DownloadKind> kind;
    for (const QueueEntry& entry : m_entries) {
      if (entry.id == id) {
        kind = entry.kind;
        break;
      }
    }
    if (m_running && m_running->id == id) {
      m_running->signals.cancel->store(true);
      // The entry is erased below, so its kind is kept for the worker. A second cancel finds no
      // entry, and the check stops it from overwriting the kind with nothing.
      if (!m_cancelled_kind) m_cancelled_kind = kind;
    } else if (kind) {
      m_finished.push_back(Finished{std::string(id), *kind, DownloadOutcome::Cancelled});
      clear_kind = kind;
    }
    std::erase_if(m_entries, [&](const QueueEntry& entry) { return entry.id == id; });
    if (const auto found = m_retry_at.find(id); found != m_retry_at.end()) m_retry_at.erase(found);
  }
  auto saved = save_entries();
  if (clear_kind) clear_leftovers(*clear_kind, id);
  wake();
  return saved;
}

// Makes an entry due at once: zero attempts lets the worker pick a failed one again, and dropping
// its retry time ends a wait. An unknown id changes no entry.
std::expected<void, QueueError> DownloadQueue::retry(std::string_view id) {
  {
    std::lock_guard lock(m_mutex);
    for (QueueEntry& entry : m_entries) {
      if (entry.id != id) continue;
      entry.attempts = 0;
      entry.last_error.reset();
    }
    if (const auto found = m_retry_at.find(id); found != m_retry_at.end()) m_retry_at.erase(found);
  }
  auto saved = save_entries();
  wake();
  return saved;
}

std::expected<void, QueueError> DownloadQueue::save_entries() {
  // The list is taken once this save's turn has come, so the last file
  // written holds the last change, whichever thread made it.
  std::lock_guard saving(m_save_mutex);
  std::vector<QueueEntry> entries;
  {
    std::lock_guard lock(m_mutex);
    // Copied so that m_mutex is free while the file is written. The lock order is m_save_mutex,
    // then m_mutex.
    entries = m_entries;
  }
  return save(entries);
}

void DownloadQueue::network_returned() {
  bool any = false;
  std::optional<std::string> reconnecting;
  {
    std::lock_guard lock(m_mutex);
    // The connection a waiting transfer holds may have died while the
    // network was gone, its reset lost: a new one resumes from the bytes in
    // place rather than waiting out the stall limit.
    if (m_running && m_active && m_active->first == m_running->id &&
        m_active->second.state == DownloadPhase::State::Downloading && m_active->second.waiting_for_network) {
      m_running->signals.reconnect->store(true);
      reconnecting = m_running->id;
    }
    for (QueueEntry& entry : m_entries) {
      if (!entry.unreachable) continue;
      any = true;
      entry.unreachable = false;
      // An entry at the limit starts over from 0; one with fewer attempts keeps its count and only
      // loses the delay, so after 2 failures the third attempt comes at once.
      if (entry.attempts >= MAX_DOWNLOAD_ATTEMPTS) {
        entry.attempts = 0;
        entry.last_error.reset();
      }
      m_retry_at.erase(entry.id);
    }
  }
  if (reconnecting) {
    TAVIK_LOG_INFO(log_target::DOWNLOADS,
                   "download queue: the network is back; {} has received nothing for a while and reconnects",
                   *reconnecting);
  }
  // A reconnect alone changes no entry, so there is nothing to save or announce.
  if (!any) return;
  TAVIK_LOG_INFO(log_target::DOWNLOADS, "download queue: the network is back; trying the unreachable hosts again");
  if (auto saved = save_entries(); !saved)
    TAVIK_LOG_WARN(log_target::DOWNLOADS, "download queue not saved: {}", saved.error().message);
  wake();
  emit_changed();
}

// The caller holds m_mutex. The running download's live phase goes before what its entry says.
DownloadPhase DownloadQueue::phase_of(const QueueEntry& entry) const {
  if (m_active && m_active->first == entry.id) return m_active->second;
  // load() sets attempts back to 0 but keeps last_error, so an error text alone does not mean a
  // failure: such an entry is queued.
  if (!entry.last_error || entry.attempts == 0) return DownloadPhase{};
  // `attempts` counts failures, and the phase names the attempt to come: after 1 failure it shows
  // attempt 2.
  if (entry.attempts < MAX_DOWNLOAD_ATTEMPTS) return DownloadPhase::retrying(entry.attempts + 1, *entry.last_error);
  return DownloadPhase::failed(*entry.last_error);
}

std::vector<DownloadStatus> DownloadQueue::snapshot() const {
  std::lock_guard lock(m_mutex);
  std::vector<DownloadStatus> rows;
  rows.reserve(m_entries.size());
  for (const QueueEntry& entry : m_entries) {
    rows.push_back(DownloadStatus{entry.kind, entry.id, entry.kind == DownloadKind::SaAssets, phase_of(entry)});
  }
  return rows;
}

bool DownloadQueue::pending(std::string_view id) const {
  std::lock_guard lock(m_mutex);
  for (const QueueEntry& entry : m_entries) {
    // An entry waiting for its next attempt still counts as pending; only one that has failed for
    // good does not.
    if (entry.id == id && phase_of(entry).state != DownloadPhase::State::Failed) return true;
  }
  return false;
}

// Waits for the current attempt, not for the model: an entry that is queued or between attempts is
// not active, and the call returns at once.
void DownloadQueue::wait_while_downloading(std::string_view id) const {
  std::unique_lock lock(m_mutex);
  m_job_done.wait(lock, [&] { return !m_active || m_active->first != id; });
}

// Removes what a cancelled download left behind. Call it with m_mutex released, since catalogue()
// takes it, and only once no job writes to these paths.
void DownloadQueue::clear_leftovers(DownloadKind kind, std::string_view id) const {
  std::vector<std::filesystem::path> paths;
  const std::string name(id);
  switch (kind) {
    // The built-in model stages under its row's id, the id of its layout.
    case DownloadKind::Llm: paths = {m_models_dir / "llm" / (catalogue()->llm.id + ".staging")}; break;
    case DownloadKind::Asr:
      paths = {m_models_dir / "nemotron" / (name + ".staging"), m_models_dir / (name + ".part")};
      break;
    case DownloadKind::SaAssets: break;
  }
  for (const auto& path : paths) {
    (void)syncsafe::syncsafe_remove_dir_all(path);
    (void)syncsafe::syncsafe_remove_file(path);
  }
}

// Runs one attempt and gives every exception of the hook back as a JobFailure, since one that
// escaped would end the program from the worker thread.
std::expected<void, JobFailure> DownloadQueue::run_job(const QueueEntry& entry, const JobSignals& signals) {
  const std::string id = entry.id;
  ProgressReporter reporter = [this, id](const DownloadPhase& phase) { report_progress(id, phase); };
  const auto body = [&]() -> std::expected<void, JobFailure> {
    try {
      if (!m_hooks.run_job) return std::unexpected(JobFailure{"model downloads are not available in this version"});
      return m_hooks.run_job(entry.kind, id, signals, reporter);
    } catch (const std::exception& e) {
      return std::unexpected(JobFailure{"download task join: " + std::string(e.what())});
    } catch (...) {
      return std::unexpected(JobFailure{"download task join: unknown failure"});
    }
  };
  // Without the hook the job runs on the worker thread itself.
  if (!m_hooks.spawn_blocking) return body();
  // Shared with the task, so the promise still exists while set_value() finishes, even if get()
  // has already returned here.
  auto done = std::make_shared<std::promise<std::expected<void, JobFailure>>>();
  auto result = done->get_future();
  try {
    // `body` is taken by reference, which holds because get() below blocks until it has returned.
    m_hooks.spawn_blocking([done, &body] { done->set_value(body()); });
  } catch (const std::exception& e) {
    return std::unexpected(JobFailure{"download task join: " + std::string(e.what())});
  }
  return result.get();
}

void DownloadQueue::worker(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<QueueEntry> picked;
    JobSignals signals = JobSignals::fresh();
    {
      std::unique_lock lock(m_mutex);
      const auto now = Clock::now();
      std::optional<Clock::time_point> earliest;
      bool waiting_any = false;
      for (const QueueEntry& entry : m_entries) {
        // Out of attempts: the entry stays listed as failed until retry(), cancel() or the
        // network's return changes it.
        if (entry.attempts >= MAX_DOWNLOAD_ATTEMPTS) continue;
        const auto due = m_retry_at.find(entry.id);
        // No retry time means due now. List order decides between due entries, so an earlier one
        // whose delay has passed goes before a later new one.
        if (due == m_retry_at.end() || due->second <= now) {
          picked = entry;
          break;
        }
        waiting_any = true;
        if (!earliest || due->second < *earliest) earliest = due->second;
      }
      if (!picked) {
        const auto woken = [&] { return m_wake_pending || stop.stop_requested(); };
        if (waiting_any && earliest) {
          // Sleeps until the nearest retry time, or less if woken; with retries due in 5 and 30
          // seconds it looks again after 5.
          m_wake.wait_until(lock, *earliest, woken);
        } else {
          m_wake.wait(lock, woken);
        }
        m_wake_pending = false;
        continue;
      }
      // Set under the same lock as the pick, so cancel() finds the entry either still waiting or
      // already running, never between the two.
      m_active = std::make_pair(picked->id, DownloadPhase::downloading(0));
      m_running = Running{picked->id, signals};
      m_progress_announced_at = Clock::now();
    }
    emit_changed();

    auto result = run_job(*picked, signals);
    if (stop.stop_requested()) {
      // Abandoned at exit: the entry stays queued in the file.
      std::lock_guard lock(m_mutex);
      m_active.reset();
      m_running.reset();
      m_job_done.notify_all();
      return;
    }
    if (!result) {
      TAVIK_LOG_WARN(log_target::DOWNLOADS, "download queue: {} failed: {}", picked->id, result.error().text);
    } else {
      TAVIK_LOG_INFO(log_target::DOWNLOADS, "download queue: {} finished", picked->id);
    }

      std::optional<DownloadKind> cancelled_kind;
    DownloadKind owner = picked->kind;
    {
      std::lock_guard lock(m_mutex);
      const bool was_cancelled = m_running && m_running->id == picked->id && m_running->signals.cancel->load();
      m_active.reset();
      m_running.reset();
      cancelled_kind = std::exchange(m_cancelled_kind, std::nullopt);
      QueueEntry* entry = nullptr;
      for (QueueEntry& candidate : m_entries) {
        if (candidate.id == picked->id) {
          entry = &candidate;
          break;
        }
      }
      // cancel() has already erased the entry of a cancelled download; its kind then comes from
      // the one put aside there.
      std::optional<DownloadKind> kind = entry ? std::optional(entry->kind) : cancelled_kind;
      std::optional<DownloadOutcome> outcome;
      if (was_cancelled && result) {
        // The files were in place before the cancel took effect: the model
        // is installed, and saying otherwise would hide it from the user.
        outcome = DownloadOutcome::Installed;
        // Keeps clear_leftovers() below from running for a model that is installed.
        cancelled_kind.reset();
        std::erase_if(m_entries, [&](const QueueEntry& e) { return e.id == picked->id; });
        m_retry_at.erase(picked->id);
      } else if (was_cancelled) {
        outcome = DownloadOutcome::Cancelled;
        if (!result) {
          TAVIK_LOG_WARN(log_target::DOWNLOADS, "download queue: {} was cancelled, ended with: {}", picked->id,
                         result.error().text);
        }
        std::erase_if(m_entries, [&](const QueueEntry& e) { return e.id == picked->id; });
        m_retry_at.erase(picked->id);
      } else if (!result) {
        if (entry != nullptr) {
          const JobFailure& failure = result.error();
          // A pin mismatch, or a final failure of a host that was reached, uses up all attempts at
          // once, as trying again would not help.
          const bool gives_up = is_pin_mismatch(failure.text) || (failure.final && !failure.unreachable);
          // A host never reached, by a fresh entry: failed until the
          // network comes back, rather than four more tries in the dark.
          const bool waits_for_network = failure.unreachable && failure.final && entry->attempts == 0;
          // An ordinary failure adds one: 0 becomes 1 and the entry waits out m_retry_delay, until
          // the count reaches the limit and the download has failed.
          entry->attempts = gives_up || waits_for_network ? MAX_DOWNLOAD_ATTEMPTS : entry->attempts + 1;
          // Marked even while attempts remain, so that network_returned() can cut the delay short.
          entry->unreachable = !gives_up && failure.unreachable;
          entry->last_error = failure.text;
          if (entry->attempts < MAX_DOWNLOAD_ATTEMPTS) {
            m_retry_at[entry->id] = Clock::now() + m_retry_delay;
          } else {
            outcome = DownloadOutcome::Failed;
          }
        }
      } else {
        outcome = DownloadOutcome::Installed;
        std::erase_if(m_entries, [&](const QueueEntry& e) { return e.id == picked->id; });
        m_retry_at.erase(picked->id);
      }
      if (outcome && kind) m_finished.push_back(Finished{picked->id, *kind, *outcome});
      if (kind) owner = *kind;
      }
    // Done here rather than in cancel(), because the job has ended and no longer writes to these
    // paths.
    if (cancelled_kind) clear_leftovers(*cancelled_kind, picked->id);
    m_job_done.notify_all();
    if (auto saved = save_entries(); !saved)
      TAVIK_LOG_WARN(log_target::DOWNLOADS, "download queue not saved: {}", saved.error().message);
    emit_changed();
    if (m_hooks.owner_changed) {
      try {
        // On a thread of its own with copies of the hook and the kind, so a slow listener does not
        // hold up the next download. The catch covers a thread that cannot be started.
        std::thread([changed = m_hooks.owner_changed, owner] { changed(owner); }).detach();
      } catch (const std::exception& e) {
        TAVIK_LOG_WARN(log_target::DOWNLOADS, "download queue: change event not sent: {}", e.what());
      }
    }
  }
}

// For machine id "m1", /a/settings.json gives /a/downloads.m1.json, so machines sharing a settings
// folder keep separate queues.
std::filesystem::path download_queue_path(const std::filesystem::path& settings_json, std::string_view machine_id) {
  return settings_json.parent_path() / ("downloads." + std::string(machine_id) + ".json");
}

std::shared_ptr<DownloadQueue> new_download_queue(std::filesystem::path file, std::filesystem::path models_dir) {
  return std::make_shared<DownloadQueue>(std::move(file), std::move(models_dir));
}

}  // namespace tavik::providers_http
