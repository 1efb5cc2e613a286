/*
 * Gives each piece of work a thread of its own and keeps the handles in one process-wide,
 * mutex-guarded list. A start first reaps the threads whose flag says their work has returned,
 * then adds the new one. Joining everything empties the list under the lock but waits outside it.
 */
#include "discovery_threads.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tavik/sync/discovery/pairing_advert.h"

namespace tavik::sync {

namespace {

struct Owned {
  // Shared with the running thread, because this entry can move within the list while the work is
  // still going.
  std::shared_ptr<std::atomic<bool>> done;
  std::thread thread;
};

class DiscoveryThreads {
 public:
  ~DiscoveryThreads() { join_all(); }

  void start(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    // Finished threads are joined here, so the list stays short.
    std::erase_if(m_threads, [](Owned& owned) {
      if (!owned.done->load()) return false;
      owned.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_threads.push_back({done, std::thread([work = std::move(work), done] {
                           work();
                           done->store(true);
                         })});
  }

  void join_all() {
    std::vector<Owned> threads;
    {
      // The list is taken out so the joins run unlocked; work that itself starts a thread would
      // otherwise block on the mutex and never finish.
      std::lock_guard lock(m_mutex);
      threads.swap(m_threads);
    }
    for (auto& owned : threads) owned.thread.join();
  }

 private:
  std::mutex m_mutex;
  std::vector<Owned> m_threads;
};

DiscoveryThreads& threads() {
  static DiscoveryThreads instance;
  return instance;
}

}  // namespace

void start_discovery_thread(std::function<void()> work) { threads().start(std::move(work)); }

void join_discovery_threads() { threads().join_all(); }

}  // namespace tavik::sync
