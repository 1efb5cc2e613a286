#pragma once
// Test channels behind the live session interfaces: a frame feed the test
// fills and closes, and an event log with an optional capacity that records
// what a session sent and notices when the session dropped its sender.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tavik/providers_local/live_asr_engine.h"

namespace tavik::providers_local::testing {

class FrameFeed {
 public:
  // Paced, the receiver never has a second vector ready (try_recv finds
  // nothing unless it was pushed with push_queued), so a session takes one
  // vector per cycle.
  explicit FrameFeed(bool paced = false) { m_state->paced = paced; }

  void push(std::vector<std::int16_t> frame) { add(std::move(frame), false); }
  // A vector that arrived while the session was busy with the one before:
  // even a paced receiver hands it out together with that one.
  void push_queued(std::vector<std::int16_t> frame) { add(std::move(frame), true); }
  void close() {
    {
      std::lock_guard lock(m_state->mutex);
      m_state->closed = true;
    }
    m_state->ready.notify_all();
  }
  // Closes the feed as a stopped recording does: the session is told.
  void stop() {
    {
      std::lock_guard lock(m_state->mutex);
      m_state->stopped = true;
    }
    close();
  }
  bool receiver_dropped() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->receiver_dropped;
  }
  // Samples handed to the receiver so far.
  std::size_t delivered_samples() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->delivered;
  }

  std::unique_ptr<LiveFrameReceiver> receiver() { return std::make_unique<Receiver>(m_state); }

 private:
  void add(std::vector<std::int16_t> frame, bool queued) {
    {
      std::lock_guard lock(m_state->mutex);
      m_state->queue.push_back(std::move(frame));
      m_state->queued.push_back(queued);
    }
    m_state->ready.notify_all();
  }

  struct State {
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::vector<std::int16_t>> queue;
    std::deque<bool> queued;  // beside each vector: pushed with push_queued
    bool closed = false;
    bool stopped = false;
    bool receiver_dropped = false;
    bool paced = false;
    std::size_t delivered = 0;
  };
  struct Receiver final : LiveFrameReceiver {
    explicit Receiver(std::shared_ptr<State> state) : state(std::move(state)) {}
    ~Receiver() override {
      std::lock_guard lock(state->mutex);
      state->receiver_dropped = true;
    }
    std::optional<std::vector<std::int16_t>> recv() override {
      std::unique_lock lock(state->mutex);
      state->ready.wait(lock, [&] { return !state->queue.empty() || state->closed; });
      return take();
    }
    std::optional<std::vector<std::int16_t>> try_recv() override {
      std::lock_guard lock(state->mutex);
      if (state->paced && (state->queued.empty() || !state->queued.front())) return std::nullopt;
      return take();
    }
    bool stop_requested() const override {
      std::lock_guard lock(state->mutex);
      return state->stopped;
    }
    std::optional<std::vector<std::int16_t>> take() {
      if (state->queue.empty()) return std::nullopt;
      auto frame = std::move(state->queue.front());
      state->queue.pop_front();
      state->queued.pop_front();
      state->delivered += frame.size();
      return frame;
    }
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

class EventLog {
 public:
  // With a capacity, try_send fails once that many events are held.
  explicit EventLog(std::optional<std::size_t> capacity = std::nullopt) { m_state->capacity = capacity; }

  std::unique_ptr<LiveEventSender> sender() {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
    return std::make_unique<Sender>(m_state);
  }
  std::vector<LiveEvent> events() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
  }
  // Every sender has been dropped.
  bool closed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->senders == 0;
  }
  // The receiving end goes away: later sends fail.
  void drop_receiver() {
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_alive = false;
  }

  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& event : events()) {
      if (const auto* value = std::get_if<T>(&event.value)) out.push_back(*value);
    }
    return out;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<LiveEvent> events;
    std::optional<std::size_t> capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };
  struct Sender final : LiveEventSender {
    explicit Sender(std::shared_ptr<State> state) : state(std::move(state)) {}
    ~Sender() override {
      std::lock_guard lock(state->mutex);
      --state->senders;
    }
    bool send(LiveEvent event) override {
      std::lock_guard lock(state->mutex);
      if (!state->receiver_alive) return false;
      state->events.push_back(std::move(event));
      return true;
    }
    bool try_send(LiveEvent event) override {
      std::lock_guard lock(state->mutex);
      if (!state->receiver_alive) return false;
      if (state->capacity && state->events.size() >= *state->capacity) return false;
      state->events.push_back(std::move(event));
      return true;
    }
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace tavik::providers_local::testing
