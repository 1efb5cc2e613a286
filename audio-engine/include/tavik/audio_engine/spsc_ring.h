#pragma once
// A bounded lock-free ring for exactly one producer thread and one consumer
// thread. The audio path uses it to hand frames from a capture thread to
// the live pipeline without locks or allocation: every slot is allocated
// once, at construction, and values are copied or moved into the slots.
//
// Thread contract: try_push from one thread at a time (the producer),
// try_pop from one thread at a time (the consumer). A producer that changes
// threads must hand over with a happens-before edge (a lock, a join).

#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tavik::audio_engine {

template <class T>
class SpscRing {
 public:
  // The capacity is rounded up to a power of two (at least 2).
  explicit SpscRing(std::size_t capacity)
      : m_capacity(std::bit_ceil(capacity < 2 ? std::size_t{2} : capacity)),
        m_mask(m_capacity - 1),
        m_slots(std::make_unique<T[]>(m_capacity)) {}

  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const { return m_capacity; }

  // Producer: stores the value; false when the ring is full.
  bool try_push(const T& value) {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_cached_head >= m_capacity) {
      m_cached_head = m_head.load(std::memory_order_acquire);
      if (tail - m_cached_head >= m_capacity) return false;
    }
    m_slots[tail & m_mask] = value;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer: takes the oldest value; false when the ring is empty.
  bool try_pop(T& out) {
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_cached_tail) {
      m_cached_tail = m_tail.load(std::memory_order_acquire);
      if (head == m_cached_tail) return false;
    }
    out = std::move(m_slots[head & m_mask]);
    m_head.store(head + 1, std::memory_order_release);
    return true;
  }

  // Either side: how many values are queued at this moment (approximate
  // while the other side runs).
  std::size_t size() const {
    return m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire);
  }

 private:
  static constexpr std::size_t CACHE_LINE = 64;

  const std::size_t m_capacity;
  const std::size_t m_mask;
  std::unique_ptr<T[]> m_slots;
  // The consumer's position and the producer's view of it, then the
  // producer's position and the consumer's view of it, each on its own
  // cache line so the two threads do not share lines they write.
  alignas(CACHE_LINE) std::atomic<std::size_t> m_head{0};
  alignas(CACHE_LINE) std::size_t m_cached_head = 0;
  alignas(CACHE_LINE) std::atomic<std::size_t> m_tail{0};
  alignas(CACHE_LINE) std::size_t m_cached_tail = 0;
};

}  // namespace tavik::audio_engine
