#pragma once
// The bounded multi-producer, single-consumer queue of a JsonlSink: a ring
// of cells with sequence numbers (Vyukov's bounded queue), so that a
// producer claims a cell with one compare-and-exchange and never waits for
// another thread. The consumer sleeps on an atomic counter that producers
// bump after each line.
//
// Thread contract: try_push and close from any thread; pop_wait from the
// one consumer thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tavik::recorder_services::detail {

class LineQueue {
 public:
  // capacity must be a power of two.
  explicit LineQueue(std::size_t capacity);
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  enum class Push { Queued, Full, Gone };
  // Queues the line unless the queue is full or its consumer has stopped.
  Push try_push(std::string&& line);

  // Waits for the next line; nothing once the queue is closed and empty.
  std::optional<std::string> pop_wait();

  // No more lines will come: the consumer drains what is queued and ends.
  void close();
  // The consumer has stopped: later pushes are refused.
  void consumer_gone() { m_consumer_alive.store(false, std::memory_order_release); }

 private:
  struct Cell {
    std::atomic<std::size_t> sequence{0};
    std::string line;
  };

  bool try_pop(std::string& out);

  std::unique_ptr<Cell[]> m_cells;
  std::size_t m_mask;
  alignas(64) std::atomic<std::size_t> m_enqueue{0};
  alignas(64) std::atomic<std::size_t> m_dequeue{0};
  alignas(64) std::atomic<std::uint32_t> m_signal{0};
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_consumer_alive{true};
};

}  // namespace tavik::recorder_services::detail
