#pragma once
// A named thread whose owner waits for its end with a limit. Work that
// talks to an audio server, a device or another process can hang there; its
// owner (the recorder's stop, the application's exit) must not hang with
// it. join_for waits at most the given time; when the thread has not ended
// by then it is detached and left to end on its own, and the caller says so
// in its log.
//
// A body that may be abandoned this way must own everything it touches
// (values moved in, or shared pointers): its owner's stack is gone by the
// time it ends. The process's exit waits up to EXIT_WAIT_LIMIT for abandoned
// bodies before static objects are destroyed, so that a body still inside a
// library (a speech decode, say) does not meet that library's globals gone.
//
// Thread contract: the owner starts, stops and joins from one thread at a
// time; the body runs on its own thread with a stop token.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tavik::base {

class BoundedThread {
 public:
  enum class End {
    Returned,   // the body returned
    Threw,      // an exception ended the body (it never leaves the thread)
    Abandoned,  // still running when the limit passed; detached
    NotStarted  // no thread (default-made, moved from, or already joined)
  };

  BoundedThread() = default;
  // Starts body on a new thread named `name` (first 15 bytes). Throws
  // std::system_error when the thread cannot be created.
  BoundedThread(std::string name, std::move_only_function<void(std::stop_token)> body);
  BoundedThread(BoundedThread&&) noexcept = default;
  BoundedThread& operator=(BoundedThread&& other) noexcept;
  BoundedThread(const BoundedThread&) = delete;
  BoundedThread& operator=(const BoundedThread&) = delete;
  // Requests stop and joins with DEFAULT_JOIN_LIMIT.
  ~BoundedThread();

  inline static constexpr std::chrono::milliseconds DEFAULT_JOIN_LIMIT{10'000};
  inline static constexpr std::chrono::milliseconds EXIT_WAIT_LIMIT{10'000};

  bool running() const { return m_thread.joinable(); }
  // Asks the body to stop (its stop token fires).
  void request_stop();
  // Waits at most `limit` for the body to end, then joins the thread; after
  // the limit the thread is detached (Abandoned). Either way the object
  // holds no thread afterwards.
  End join_for(std::chrono::milliseconds limit);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool threw = false;
    bool abandoned = false;
    std::stop_source stop;
  };

  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

// True once the process's exit has begun waiting for abandoned bodies:
// long work inside a body (a speech decode) checks it to end early.
bool process_exit_started();

}  // namespace tavik::base
