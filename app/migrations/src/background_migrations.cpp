/*
 * Each job runs in thread_main on a thread that spawn starts, and m_running ties the parts
 * together: a key in the map means its job is running, and the optional beside it holds a job
 * waiting for another turn. After a job returns, thread_main logs and records the result, then
 * asks next_or_finish for the waiting job or gives the key up. Removing a key wakes wait_for,
 * which watches the same map. One stop source supplies the token of every job, and one mutex
 * guards the map and both thread lists.
 */
#include "tavik/migrations/background_migrations.h"

#include <exception>
#include <system_error>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/migrations/ledger.h"
#include "tavik/sealfile/path_identity.h"

namespace tavik::migrations {

namespace {

constexpr std::string_view THREAD_NAME = "tavik-migration";

using foundation::AppError;
using JobResult = std::expected<std::uint64_t, AppError>;

std::string ledger_identity(const std::filesystem::path& ledger) {
  return sealfile::path_identity(ledger, sealfile::PathSeparators::Slash);
}

// A job never throws past its thread: an exception ends it as a failure.
JobResult run_guarded(BackgroundMigrations::Job& job, std::stop_token stop) {
  // Turning an exception into an error result lets thread_main carry on to next_or_finish;
  // otherwise std::terminate would end the process.
  try {
    return job(std::move(stop));
  } catch (const std::exception& error) {
    return std::unexpected(AppError::config(std::string("the job ended abnormally: ") + error.what()));
  } catch (...) {
    return std::unexpected(AppError::config("the job ended abnormally"));
  }
}

void log_and_record(const std::filesystem::path& ledger, const std::string& id, const JobResult& result,
                    bool stopped) {
  // Success is tested before the stop, so a job that completes while the application is closing is
  // still recorded. After a stop, any error counts as stopped.
  if (result) {
    TAVIK_LOG_INFO(log_target::MIGRATIONS, "migration {}: applied ({} session(s))", id, *result);
    if (auto marked = write_migrations_file(ledger, id); !marked) {
      TAVIK_LOG_WARN(log_target::MIGRATIONS, "migration {}: marker write failed: {}", id, marked.error());
    }
  } else if (stopped) {
    TAVIK_LOG_INFO(log_target::MIGRATIONS, "migration {}: stopped; it runs again at the next unlock", id);
  } else {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "migration {}: failed (will retry next unlock): {}", id, result.error());
  }
}

}  // namespace

AppError stopped_error() { return AppError::config(std::string(STOPPED_MESSAGE)); }

BackgroundMigrations::BackgroundMigrations(ThreadStarter start_thread) : m_start_thread(std::move(start_thread)) {
  if (!m_start_thread) {
    m_start_thread = [](std::move_only_function<void()> body) { return std::thread(std::move(body)); };
  }
}

BackgroundMigrations::~BackgroundMigrations() { stop_and_join(); }

void BackgroundMigrations::spawn(const std::filesystem::path& ledger, std::string id, Job job, bool rerun) {
  std::vector<std::thread> reaped;
  {
    std::lock_guard lock(m_mutex);
    reap_finished_locked(reaped);
    // Checked under the mutex: a spawn that gets past this line has stored its thread before
    // stop_and_join can take the list.
    if (m_stop.stop_requested()) return;
    Key key{ledger_identity(ledger), id};
    if (auto it = m_running.find(key); it != m_running.end()) {
      // No second thread starts; the running one picks this job up. If A runs and B, then C,
      // arrive with the flag, C replaces B, so A and C run and B never does.
      if (rerun) it->second = std::move(job);
      return;
    }
    m_running.emplace(key, std::nullopt);
    try {
      // Reserving first means push_back cannot fail to allocate once the thread exists; destroying
      // a joinable std::thread would terminate the process.
      m_threads.reserve(m_threads.size() + 1);
      m_threads.push_back(
          m_start_thread([this, ledger, id, job = std::move(job), stop = m_stop.get_token()]() mutable {
            thread_main(ledger, id, std::move(job), stop);
          }));
    } catch (const std::exception& error) {
      // The key was added before the start, so a refusal must take it out again, or later
      // hand-overs would be dropped and waiters would stay blocked.
      m_running.erase(key);
      m_changed.notify_all();
      TAVIK_LOG_WARN(log_target::MIGRATIONS, "migration {}: failed (will retry next unlock): no thread: {}", id,
                     error.what());
    }
  }
  for (auto& thread : reaped) thread.join();
}

void BackgroundMigrations::thread_main(const std::filesystem::path& ledger, const std::string& id, Job job,
                                       std::stop_token stop) {
  base::set_current_thread_name(THREAD_NAME);
  const Key key{ledger_identity(ledger), id};
  std::optional<Job> current(std::move(job));
  while (current) {
    const JobResult result = run_guarded(*current, stop);
    current.reset();
    // Recording comes before the key is given up, so when wait_for sees the key gone, the ledger
    // write has already been attempted.
    log_and_record(ledger, id, result, stop.stop_requested());
    current = next_or_finish(key, stop.stop_requested());
  }
}

std::optional<BackgroundMigrations::Job> BackgroundMigrations::next_or_finish(const Key& key, bool stopped) {
  std::lock_guard lock(m_mutex);
  auto it = m_running.find(key);
  if (it != m_running.end() && it->second && !stopped) {
    std::optional<Job> next = std::move(it->second);
    // A moved-from optional still holds a value; without the reset, the next call would hand out
    // an empty job.
    it->second.reset();
    return next;
  }
  // After a stop, this also discards a job still waiting for its turn.
  if (it != m_running.end()) m_running.erase(it);
  m_finished.push_back(std::this_thread::get_id());
  m_changed.notify_all();
  return std::nullopt;
}

// The caller holds m_mutex. Ids come from next_or_finish, pushed by the ending threads themselves.
void BackgroundMigrations::reap_finished_locked(std::vector<std::thread>& out) {
  for (const std::thread::id finished : m_finished) {
    for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
      if (it->get_id() == finished) {
        out.push_back(std::move(*it));
        m_threads.erase(it);
        break;
      }
    }
  }
  m_finished.clear();
}

bool BackgroundMigrations::wait_for(const std::filesystem::path& ledger, const std::vector<std::string>& ids,
                                    std::stop_token stop) {
  const std::string identity = ledger_identity(ledger);
  auto none_runs = [&] {
    for (const std::string& id : ids) {
      if (m_running.contains(Key{identity, id})) return false;
    }
    return true;
  };
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, stop, [&] { return m_stop.stop_requested() || none_runs(); });
  // The wait also ends on a stop, so the outcome is worked out again here. An empty id list gives
  // true at once unless a stop was requested.
  return !stop.stop_requested() && !m_stop.stop_requested() && none_runs();
}

bool BackgroundMigrations::running(const std::filesystem::path& ledger, std::string_view id) const {
  std::lock_guard lock(m_mutex);
  return m_running.contains(Key{ledger_identity(ledger), std::string(id)});
}

void BackgroundMigrations::request_stop() {
  // Outside the registry's lock: the stop wakes waiters, which take it.
  m_stop.request_stop();
  // Taking the mutex before notifying closes the gap in which a waiter has tested its condition
  // but not yet gone to sleep.
  std::lock_guard lock(m_mutex);
  m_changed.notify_all();
}

void BackgroundMigrations::stop_and_join() {
  request_stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    // The list is moved out so the joins happen without the mutex, which ending threads need in
    // next_or_finish. A second call finds it empty.
    threads = std::move(m_threads);
    m_threads.clear();
    m_finished.clear();
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace tavik::migrations
