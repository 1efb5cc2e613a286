#pragma once
// The queue of model downloads of this machine, kept in a per-machine file
// beside settings.json ("downloads.<machine id>.json"), worked through by
// one worker thread, one download at a time, in queue order. A failed
// download is tried again 60 seconds later until five attempts have
// failed; a size or digest mismatch and a host that has no such file fail
// at once. A host that cannot be reached at all fails the entry at once
// too, but for the time being: it is tried again when the network comes
// back (the watch in the hooks) and at the next start, and a transfer that
// broke off keeps its minute-by-minute attempts even while the host is
// gone. The page hears of every change through "download-queue:changed"
// (the whole list) and of every download that ends through
// "download:finished".
//
//   auto queue = new_download_queue(file, models);
//   queue->start(hooks);                       // load, announce, start the worker
//   queue->enqueue(DownloadKind::Asr, "ggml-base.en.bin");
//   queue->emit_changed();
//
// Thread contract: every member may be called from any thread;
// wait_while_downloading blocks and is for worker threads only. The hooks
// run on the worker thread (run_job possibly on a pool thread the worker
// waits for) and on short-lived threads of their own (owner_changed).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavik/providers_http/download_job.h"
#include "tavik/providers_http/download_kind.h"
#include "tavik/providers_http/model_catalogue.h"
#include "tavik/providers_http/network_watch.h"

namespace tavik::providers_http {

inline constexpr std::uint32_t MAX_DOWNLOAD_ATTEMPTS = 5;

struct QueueEntry {
  DownloadKind kind = DownloadKind::Asr;
  std::string id;
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;
  // The last failure found the host unreachable: tried again when the
  // network comes back, and at the next start even when failed.
  bool unreachable = false;
  bool operator==(const QueueEntry&) const = default;
};
const json::Record<QueueEntry>& json_record(json::Tag<QueueEntry>);

struct DownloadStatus {
  DownloadKind kind = DownloadKind::Asr;
  std::string id;
  bool indeterminate = false;
  DownloadPhase phase;
};

enum class DownloadOutcome : std::uint8_t { Installed, Cancelled, Failed };

// An operation's refusal: Config for an id that names no model, Io for a
// queue file that could not be written (the change stays in memory).
struct QueueError {
  bool config = false;
  std::string message;
};

struct DownloadQueueHooks {
  // Installs one model; blocks.
  std::function<std::expected<void, JobFailure>(DownloadKind kind, const std::string& id, const JobSignals& signals,
                                                 const ProgressReporter& report)>
      run_job;
  // Sends an event with its JSON text to every window.
  std::function<void(std::string_view event, std::string payload)> emit;
  // The change event of the finished job's owner ("models:changed" for the
  // speech models); called on a short-lived thread after every job.
  std::function<void(DownloadKind kind)> owner_changed;
  // Runs a job on a blocking pool thread; missing: on the worker thread.
  std::function<void(std::function<void()>)> spawn_blocking;
  // Subscribes to the system's network state (watch_system_network in the
  // application); missing: unreachable entries wait for the next start.
  std::function<std::unique_ptr<NetworkWatch>(NetworkCameBack)> watch_network;
};

class DownloadQueue {
 public:
  DownloadQueue(std::filesystem::path file, std::filesystem::path models_dir);
  ~DownloadQueue();
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Both fixed at creation.
  const std::filesystem::path& file() const { return m_file; }
  const std::filesystem::path& models_dir() const { return m_models_dir; }

  // The rows ids are checked against (the shipped catalogue unless set),
  // the pause before another attempt, and the least time between two
  // announcements of bytes that arrived within one whole percent; set
  // before start().
  void use_catalogue(ModelCatalogue catalogue);
  std::shared_ptr<const ModelCatalogue> catalogue() const;
  void set_retry_delay(std::chrono::milliseconds delay);
  void set_progress_interval(std::chrono::milliseconds interval);

  // Once per queue: load the file, announce the list, start the worker.
  void start(DownloadQueueHooks hooks);
  // Ends the worker: a running job is told to stop and is abandoned (its
  // entry stays queued in the file); waits for the worker to end.
  void stop();

  // Fills the entries from the file; dropped entries rewrite it.
  void load();
  std::expected<void, QueueError> save(const std::vector<QueueEntry>& entries) const;

  std::expected<void, QueueError> enqueue(DownloadKind kind, std::string_view id);
  std::expected<void, QueueError> cancel(std::string_view id);
  std::expected<void, QueueError> retry(std::string_view id);
  // The network came back: every entry whose host could not be reached is
  // tried again now, a failed one with its attempts back at 0; a running
  // transfer that waits for the network is broken off and resumes at once.
  void network_returned();

  std::vector<DownloadStatus> snapshot() const;
  // In the queue and not failed.
  bool pending(std::string_view id) const;
  // Blocks while the id is the active download.
  void wait_while_downloading(std::string_view id) const;
  // "download-queue:changed" with the rows, then the "download:finished"
  // notices waiting.
  void emit_changed();

  // The body of a job's ProgressReporter: a report for an id that is not
  // the active download does nothing; the list is announced when the whole
  // percent, the attempt, the phase or the wait for the network changed,
  // and when bytes arrived and the progress interval has passed since the
  // last announcement (so a slow download is seen to move).
  void report_progress(std::string_view id, const DownloadPhase& phase);

 private:
  struct Finished {
    std::string id;
    DownloadKind kind;
    DownloadOutcome outcome;
  };
  struct Running {
    std::string id;
    JobSignals signals;
  };
  using Clock = std::chrono::steady_clock;

  void worker(std::stop_token stop);
  void wake();
  DownloadPhase phase_of(const QueueEntry& entry) const;  // under m_mutex
  // Writes the entries as they are now; not under m_mutex.
  std::expected<void, QueueError> save_entries();
  void clear_leftovers(DownloadKind kind, std::string_view id) const;
  std::expected<void, JobFailure> run_job(const QueueEntry& entry, const JobSignals& signals);

  const std::filesystem::path m_file;
  const std::filesystem::path m_models_dir;

  mutable std::mutex m_mutex;
  // Serialises the writes of the queue file; taken before m_mutex.
  std::mutex m_save_mutex;
  // Serialises the "download-queue:changed" announcements: a snapshot and its
  // sending happen together, and rows equal to the last ones sent are not
  // sent again (the worker and a progress report may announce at once).
  std::mutex m_emit_mutex;
  std::string m_last_rows;
  std::shared_ptr<const ModelCatalogue> m_catalogue;
  std::chrono::milliseconds m_retry_delay{60'000};
  std::chrono::milliseconds m_progress_interval{1'000};
  // When the active download's progress was last announced.
  Clock::time_point m_progress_announced_at;
  std::vector<QueueEntry> m_entries;
  std::vector<Finished> m_finished;
  std::optional<std::pair<std::string, DownloadPhase>> m_active;
  std::optional<Running> m_running;
  std::map<std::string, Clock::time_point, std::less<>> m_retry_at;
  std::optional<DownloadKind> m_cancelled_kind;
  bool m_wake_pending = false;
  bool m_started = false;
  DownloadQueueHooks m_hooks;
  std::condition_variable m_wake;
  mutable std::condition_variable m_job_done;
  std::jthread m_worker;
  std::unique_ptr<NetworkWatch> m_network_watch;
};

// The queue file of this machine: "downloads.<machine id>.json" in the
// folder of settings.json, so every machine sharing a profile keeps its own.
std::filesystem::path download_queue_path(const std::filesystem::path& settings_json, std::string_view machine_id);

// An empty queue for the file and the profile's models folder; the disk is
// not touched (the queue is loaded when the download worker starts).
std::shared_ptr<DownloadQueue> new_download_queue(std::filesystem::path file, std::filesystem::path models_dir);

// The rows as "download-queue:changed" and download_queue_status carry them.
std::string serialize_download_rows(const std::vector<DownloadStatus>& rows);

}  // namespace tavik::providers_http
