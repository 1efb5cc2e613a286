#pragma once
// An unbounded multi-producer, single-consumer channel for control messages
// and events (not for audio frames, which cross threads through SpscRing).
//
// Senders are copyable; the channel counts them. A send never blocks and
// fails without effect when the receiver is gone. The receiver sees the
// channel closed once every sender is gone and nothing is left to take.
//
// Thread contract: senders may be used from any thread; the receiver
// belongs to one thread at a time.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavik::audio_engine {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {
    if (m_state) {
      std::lock_guard lock(m_state->mutex);
      ++m_state->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.m_state) {}
  Sender(Sender&& other) noexcept : m_state(std::move(other.m_state)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    if (!m_state) return false;
    {
      std::lock_guard lock(m_state->mutex);
      if (!m_state->receiver_alive) return false;
      m_state->queue.push_back(std::move(value));
    }
    m_state->ready.notify_one();
    return true;
  }

  // Whether the receiver still exists.
  bool receiver_alive() const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->receiver_alive;
  }

  explicit operator bool() const { return m_state != nullptr; }

  void reset() {
    if (!m_state) return;
    bool last = false;
    {
      std::lock_guard lock(m_state->mutex);
      last = --m_state->senders == 0;
    }
    if (last) m_state->ready.notify_all();
    m_state.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

enum class RecvStatus { Value, Timeout, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives; nothing when every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(m_state->mutex);
    m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
    return take(lock);
  }

  // Waits until the deadline at most.
  template <class Clock, class Duration>
  RecvStatus recv_until(const std::chrono::time_point<Clock, Duration>& deadline, std::optional<T>& out) {
    std::unique_lock lock(m_state->mutex);
    const bool ready = m_state->ready.wait_until(
        lock, deadline, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
    if (!ready) return RecvStatus::Timeout;
    out = take(lock);
    return out ? RecvStatus::Value : RecvStatus::Closed;
  }

  // Takes a value when one is queued.
  std::optional<T> try_recv() {
    std::unique_lock lock(m_state->mutex);
    return take(lock);
  }

  // Drops the receiving end: later sends fail and queued values are freed.
  void close() {
    if (!m_state) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->receiver_alive = false;
      dropped.swap(m_state->queue);
    }
    m_state.reset();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (m_state->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(m_state->queue.front()));
    m_state->queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavik::audio_engine
