// The process-wide table of live naming workers.

#include "tavik/live_names/live_names_registry.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"

namespace tavik::live_names {

namespace {

// Keeps, for each session id, its naming workers and the voices they share. Starting a session
// spawns one worker per track, and stopping only signals them. The finalize and cancel paths first
// take the entry out of the table and then wait for its workers, so the single registry mutex is
// not held during long waits. Shutdown empties the table and the list of replaced workers in the
// same way.
struct LiveNamesEntry {
  std::vector<WorkerHandle> workers;
  SharedVoices voices;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, LiveNamesEntry, std::less<>> sessions;
  // Workers a second start replaced: told to stop, finishing alone, and
  // joined once done (at the next start, or at shutdown at the latest), so
  // none outlives the process or calls its sink after shutdown.
  std::vector<WorkerHandle> retired;
};

// The object is allocated once and not destroyed, so threads still running at process exit do not
// meet a destroyed mutex or table.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

// Whoever takes the entry becomes its sole owner. A second call for the same session gets nullopt,
// so finalize and cancel cannot both wait on the same workers.
std::optional<LiveNamesEntry> take_entry(std::string_view session_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto found = r.sessions.find(session_id);
  if (found == r.sessions.end()) return std::nullopt;
  LiveNamesEntry entry = std::move(found->second);
  r.sessions.erase(found);
  return entry;
}

// Joins the replaced workers that have ended. Called with the registry lock
// held; a done worker's join does not wait.
void reap_retired(Registry& r) {
  const auto now = std::chrono::steady_clock::now();
  // The deadline is the present moment, so a worker that is still busy stays in the list without
  // delaying the caller.
  std::erase_if(r.retired, [&](WorkerHandle& worker) { return wait_worker_done(worker, now); });
}

// Whole seconds are written without a fraction: 3000 ms gives 3s and 1500 ms gives 1.5s.
std::string seconds_text(std::chrono::milliseconds budget) {
  if (budget.count() % 1000 == 0) return std::to_string(budget.count() / 1000) + "s";
  return fmt::format("{}s", static_cast<double>(budget.count()) / 1000.0);
}

}  // namespace

std::vector<std::pair<LiveTrack, CaptureFile>> live_naming_tracks(bool single_local_speaker, bool show_live_captions) {
  std::vector<std::pair<LiveTrack, CaptureFile>> tracks{{LiveTrack::System, CaptureFile::System}};
  // The mic track needs both conditions: more than one local speaker is possible and live captions
  // are shown.
  if (!single_local_speaker && show_live_captions) tracks.emplace_back(LiveTrack::Mic, CaptureFile::MicLiveAec);
  return tracks;
}

std::filesystem::path nemotron3_diar_dir() {
  if (const char* value = std::getenv("TAVIK_NEMOTRON3_DIAR_DIR"); value != nullptr && base::is_valid_utf8(value)) {
    return std::filesystem::path(value);
  }
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the folder is empty and the result is a relative path, resolved
  // against the working directory.
  const std::filesystem::path folder = error ? std::filesystem::path() : exe.parent_path();
  return folder / "models" / "nemotron3-diar";
}

void start_live_names(LiveNamesStart start) {
  LiveNamesEntry entry;
  // One voices object is shared by the session's workers and its table entry, which lets
  // clear_live_voices reach what the workers hold.
  entry.voices = make_shared_voices(std::move(start.voices));
  for (const auto& [track, file] : live_naming_tracks(start.single_local_speaker, start.show_live_captions)) {
    WorkerConfig config{.session_id = start.session_id,
                        .session_root = start.session_root,
                        .model_dir = start.model_dir,
                        .voices = entry.voices,
                        .track = track,
                        .load_encoder = start.load_encoder};
    LiveCaptureReader reader(start.session_root, file);
    std::unique_ptr<CaptureSource> source;
    if (track == LiveTrack::Mic) {
      // Without a captions_enabled function the gate is open at every check.
      source = std::make_unique<GatedCapture>(std::move(reader),
                                              start.captions_enabled ? start.captions_enabled : std::function<bool()>([] { return true; }));
    } else {
      source = std::make_unique<PlainCapture>(std::move(reader));
    }
    // Workers are spawned before the registry lock is taken, so other sessions are not held up
    // meanwhile.
    entry.workers.push_back(spawn_live_names_worker(std::move(config), std::move(source), start.sink));
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  reap_retired(r);
  auto [at, inserted] = r.sessions.try_emplace(start.session_id);
  if (!inserted) {
    // The old workers finish alone; this start never waits on them.
    for (auto& worker : at->second.workers) {
      request_stop(*worker.control);
      r.retired.push_back(std::move(worker));
    }
  }
  // Must come after the old handles have moved to retired, because the assignment replaces the
  // entry's worker list.
  at->second = std::move(entry);
}

// The entry stays in the table so that a later finalize or cancel can still wait for the workers.
void stop_live_names_for_session(std::string_view session_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto found = r.sessions.find(session_id);
  if (found == r.sessions.end()) return;
  for (auto& worker : found->second.workers) request_stop(*worker.control);
}

void await_live_names_for_finalize(std::string_view session_id, std::chrono::milliseconds budget) {
  auto entry = take_entry(session_id);
  if (!entry) return;
  // The budget is shared, not given to each worker: with 3 s, a first worker that takes 2 s leaves
  // 1 s for the second.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // Every worker is told to stop before the first wait, so they wind down side by side.
  for (auto& worker : entry->workers) request_stop(*worker.control);
  for (auto& worker : entry->workers) {
    if (wait_worker_done(worker, deadline)) continue;
    TAVIK_LOG_WARN(log_target::LIVE_NAMES, "live speakers {}: still running after {}; cancelled",
                   base::utf8_lossy(session_id), seconds_text(budget));
    cancel_worker(worker);
  }
}

void cancel_live_names_for_session(std::string_view session_id) {
  auto entry = take_entry(session_id);
  if (!entry) return;
  // Cancels both tracks first and then waits under one common deadline. A worker that misses it is
  // only logged.
  for (auto& worker : entry->workers) cancel_worker(worker);
  const auto deadline = std::chrono::steady_clock::now() + LIVE_NAMES_CANCEL_WAIT;
  for (auto& worker : entry->workers) {
    if (!wait_worker_done(worker, deadline)) {
      TAVIK_LOG_WARN(log_target::LIVE_NAMES, "live speakers {}: a worker is still running after cancel",
                     base::utf8_lossy(session_id));
    }
  }
}

void clear_live_voices() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [id, entry] : r.sessions) {
    // The lock order is registry first, then voices. Code that holds a voices lock must not call
    // into the registry, or the two could deadlock.
    std::lock_guard voices(entry.voices->mutex);
    entry.voices->voices.clear();
  }
}

void shutdown_live_names(std::chrono::milliseconds budget) {
  std::map<std::string, LiveNamesEntry, std::less<>> sessions;
  std::vector<WorkerHandle> workers;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Swapping both lists out under the lock leaves an empty table and lets the waits below run
    // without it.
    sessions.swap(r.sessions);
    workers.swap(r.retired);
  }
  for (auto& [id, entry] : sessions) {
    for (auto& worker : entry.workers) workers.push_back(std::move(worker));
  }
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (auto& worker : workers) request_stop(*worker.control);
  std::vector<WorkerHandle> stragglers;
  for (auto& worker : workers) {
    if (wait_worker_done(worker, deadline)) continue;
    cancel_worker(worker);
    stragglers.push_back(std::move(worker));
  }
  // Cancelled workers get a fresh deadline, so the two waiting rounds together are bounded by the
  // budget plus LIVE_NAMES_STRAGGLER_WAIT.
  const auto second = std::chrono::steady_clock::now() + LIVE_NAMES_STRAGGLER_WAIT;
  for (auto& worker : stragglers) (void)wait_worker_done(worker, second);
}

std::size_t live_names_session_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions.size();
}

}  // namespace tavik::live_names
