#pragma once
// The channels of the live pipeline: between its asynchronous tasks, from
// them to the speech engines' blocking sessions and back, and to recording
// control's forwarder of UI events. Multi-producer, single-consumer, either
// unbounded or bounded.
//
// Every operation comes in a blocking form (for plain threads) and a
// non-blocking form that can leave a Waker behind: a task that finds the
// channel empty (or full) registers its waker and is woken once a value
// (or room) arrives or the other side goes, then tries again. Wakers are
// called without the channel's lock held and may be woken spuriously.
//
// Senders are copyable; the channel counts them. The receiver sees the
// channel closed once every sender is gone and nothing is left to take.
// When the receiver goes, queued values are dropped and sends fail.
//
// Thread contract: senders from any thread; the receiver belongs to one
// task or thread at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tavik::live_pipeline {

// Something waiting for a channel; wake() must not block.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void wake() = 0;
};

enum class SendStatus { Sent, Full, Closed };
enum class RecvStatus { Value, Empty, Closed };

namespace detail {

template <class T>
struct ChannelCore {
  explicit ChannelCore(std::size_t cap) : capacity(cap) {}

  bool full() const { return capacity != 0 && queue.size() >= capacity; }

  // Takes the wakers to call once the lock is released.
  std::vector<std::shared_ptr<Waker>> take_space_wakers() { return std::exchange(space_wakers, {}); }
  std::shared_ptr<Waker> take_receive_waker() { return std::exchange(receive_waker, nullptr); }

  std::mutex mutex;
  std::condition_variable items;  // blocking receivers wait here
  std::condition_variable space;  // blocking senders wait here
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<Waker> receive_waker;
  std::vector<std::shared_ptr<Waker>> space_wakers;
};

inline void wake_all(const std::vector<std::shared_ptr<Waker>>& wakers) {
  for (const auto& waker : wakers) waker->wake();
}

}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {
    if (!m_core) return;
    std::lock_guard lock(m_core->mutex);
    ++m_core->senders;
  }
  ChannelSender(const ChannelSender& other) : ChannelSender(other.m_core) {}
  ChannelSender(ChannelSender&& other) noexcept : m_core(std::move(other.m_core)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(m_core, other.m_core);
    return *this;
  }
  ~ChannelSender() { reset(); }

  explicit operator bool() const { return m_core != nullptr; }

  // Queues the value, waiting for room in a bounded channel; false (value
  // dropped) when the receiver is gone. For plain threads only.
  bool send(T value) const {
    if (!m_core) return false;
    std::shared_ptr<Waker> waker;
    {
      std::unique_lock lock(m_core->mutex);
      m_core->space.wait(lock, [&] { return !m_core->receiver_alive || !m_core->full(); });
      if (!m_core->receiver_alive) return false;
      m_core->queue.push_back(std::move(value));
      waker = m_core->take_receive_waker();
    }
    m_core->items.notify_one();
    if (waker) waker->wake();
    return true;
  }

  // Queues the value when there is room: Sent (the value moved from),
  // Full (the value kept; `waker` is woken when room may have come) or
  // Closed (the receiver is gone; the value kept).
  SendStatus try_send(T& value, const std::shared_ptr<Waker>& waker = nullptr) const {
    if (!m_core) return SendStatus::Closed;
    std::shared_ptr<Waker> receiver;
    {
      std::lock_guard lock(m_core->mutex);
      if (!m_core->receiver_alive) return SendStatus::Closed;
      if (m_core->full()) {
        if (waker) m_core->space_wakers.push_back(waker);
        return SendStatus::Full;
      }
      m_core->queue.push_back(std::move(value));
      receiver = m_core->take_receive_waker();
    }
    m_core->items.notify_one();
    if (receiver) receiver->wake();
    return SendStatus::Sent;
  }

  bool receiver_alive() const {
    if (!m_core) return false;
    std::lock_guard lock(m_core->mutex);
    return m_core->receiver_alive;
  }

  // Drops this sender; the last one closes the channel.
  void reset() {
    if (!m_core) return;
    std::shared_ptr<Waker> waker;
    bool last = false;
    {
      std::lock_guard lock(m_core->mutex);
      last = --m_core->senders == 0;
      if (last) waker = m_core->take_receive_waker();
    }
    if (last) m_core->items.notify_all();
    if (waker) waker->wake();
    m_core.reset();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> m_core;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {}
  ChannelReceiver(ChannelReceiver&& other) noexcept : m_core(std::move(other.m_core)) {}
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      m_core = std::move(other.m_core);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  explicit operator bool() const { return m_core != nullptr; }

  // Waits for the next value; none once the channel is closed and empty.
  // For plain threads only.
  std::optional<T> recv() {
    if (!m_core) return std::nullopt;
    std::unique_lock lock(m_core->mutex);
    m_core->items.wait(lock, [&] { return !m_core->queue.empty() || m_core->senders == 0; });
    return take(lock);
  }

  // Waits until the deadline at most: Value (in `out`), Empty (timed out)
  // or Closed.
  template <class Clock, class Duration>
  RecvStatus recv_until(const std::chrono::time_point<Clock, Duration>& deadline, std::optional<T>& out) {
    if (!m_core) return RecvStatus::Closed;
    std::unique_lock lock(m_core->mutex);
    if (!m_core->items.wait_until(lock, deadline, [&] { return !m_core->queue.empty() || m_core->senders == 0; })) {
      return RecvStatus::Empty;
    }
    out = take(lock);
    return out ? RecvStatus::Value : RecvStatus::Closed;
  }

  // Takes a queued value: Value (in `out`), Empty (and `waker`, when
  // given, is woken once a value may have come) or Closed.
  RecvStatus try_recv(std::optional<T>& out, const std::shared_ptr<Waker>& waker = nullptr) {
    if (!m_core) return RecvStatus::Closed;
    std::unique_lock lock(m_core->mutex);
    out = take(lock);
    if (out) return RecvStatus::Value;
    if (m_core->senders == 0) return RecvStatus::Closed;
    if (waker) m_core->receive_waker = waker;
    return RecvStatus::Empty;
  }

  // Every sender is gone (values may still be queued).
  bool senders_gone() const {
    if (!m_core) return true;
    std::lock_guard lock(m_core->mutex);
    return m_core->senders == 0;
  }

  // Values queued now.
  std::size_t size() const {
    if (!m_core) return 0;
    std::lock_guard lock(m_core->mutex);
    return m_core->queue.size();
  }

  // Drops the receiving end: queued values are freed, later sends fail.
  void close() {
    if (!m_core) return;
    std::deque<T> dropped;
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(m_core->mutex);
      m_core->receiver_alive = false;
      m_core->receive_waker.reset();
      dropped.swap(m_core->queue);
      wakers = m_core->take_space_wakers();
    }
    m_core->space.notify_all();
    detail::wake_all(wakers);
    m_core.reset();
  }

 private:
  // With the lock held; frees room for the senders.
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (m_core->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(m_core->queue.front()));
    m_core->queue.pop_front();
    if (m_core->capacity != 0) {
      std::vector<std::shared_ptr<Waker>> wakers = m_core->take_space_wakers();
      lock.unlock();
      m_core->space.notify_one();
      detail::wake_all(wakers);
      lock.lock();
    }
    return value;
  }

  std::shared_ptr<detail::ChannelCore<T>> m_core;
};

// A new channel; capacity 0 makes it unbounded.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_live_channel(std::size_t capacity = 0) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace tavik::live_pipeline
