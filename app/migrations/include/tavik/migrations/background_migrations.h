#pragma once
// The migrations that walk every session folder run on threads of their
// own: a job is handed over with its ledger path and id, runs on a new
// named thread, is logged, and its id is recorded in the ledger when it
// succeeds. A migration never runs twice at once: a hand-over while its
// key (ledger path, id) runs is dropped, or, with the re-run flag, kept
// as the one job to run once more afterwards (a later one replaces it).
//
// The threads are owned here. request_stop() (the application's exit)
// asks every job to stop, waits for none and starts nothing afterwards;
// jobs check their stop token between files, and a stopped job stays
// unrecorded, so the next unlock starts it again. The destructor stops
// and joins them. A job that throws, or whose thread cannot start, still
// gives its key up and wakes the waiters.
//
// Log lines use the target "migrations".
//
// Thread contract: every member may be called from any thread. The
// registry's mutex is never held while a job runs or the ledger is
// written.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

class BackgroundMigrations {
 public:
  // A job's count is logged as sessions; its error as it displays.
  using Job = std::move_only_function<std::expected<std::uint64_t, foundation::AppError>(std::stop_token)>;

  // Starts a thread for a body; throws std::system_error when the system
  // refuses one. Tests replace it to see a refusal handled.
  using ThreadStarter = std::function<std::thread(std::move_only_function<void()> body)>;

  explicit BackgroundMigrations(ThreadStarter start_thread = {});
  ~BackgroundMigrations();
  BackgroundMigrations(const BackgroundMigrations&) = delete;
  BackgroundMigrations& operator=(const BackgroundMigrations&) = delete;

  // Starts the job on a new thread unless its key runs (see above).
  void spawn(const std::filesystem::path& ledger, std::string id, Job job, bool rerun);

  // Returns true once no key of that ledger with one of the ids runs;
  // false when `stop` fires or the registry stops first.
  bool wait_for(const std::filesystem::path& ledger, const std::vector<std::string>& ids,
                std::stop_token stop = {});

  // Whether the key runs (or waits to run again).
  bool running(const std::filesystem::path& ledger, std::string_view id) const;

  // Asks every job to stop; returns at once. Nothing starts afterwards.
  void request_stop();
  // request_stop, then joins every thread.
  void stop_and_join();

 private:
  struct Key {
    std::string ledger;  // the path compared component by component
    std::string id;
    auto operator<=>(const Key&) const = default;
  };

  void thread_main(const std::filesystem::path& ledger, const std::string& id, Job job, std::stop_token stop);
  // Takes the key's pending job, or removes the key and wakes the waiters.
  std::optional<Job> next_or_finish(const Key& key, bool stopped);
  void reap_finished_locked(std::vector<std::thread>& out);

  mutable std::mutex m_mutex;
  std::condition_variable_any m_changed;
  std::map<Key, std::optional<Job>> m_running;
  std::vector<std::thread> m_threads;
  std::vector<std::thread::id> m_finished;
  std::stop_source m_stop;
  ThreadStarter m_start_thread;
};

// The text a stopped job fails with.
inline constexpr std::string_view STOPPED_MESSAGE = "stopped: the application is closing";
foundation::AppError stopped_error();

}  // namespace tavik::migrations
