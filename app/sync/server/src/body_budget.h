#pragma once
// The memory the sync server may hold in request bodies at once, process
// wide: a body may be read whole into memory, so sixteen connections each
// declaring 256 MiB must not all be read at the same time. A request
// reserves twice its declared length (the body and the copies the store
// makes of it) before reading and returns it when answered; an upload
// stored as it arrives keeps only what its pieces in flight take.
//
// Thread contract: any thread.

#include <cstdint>

namespace tavik::sync {

// True and reserved when `bytes` fit beside what is reserved now.
bool try_reserve_body_budget(std::uint64_t bytes, std::uint64_t capacity);
void release_body_budget(std::uint64_t bytes);
// What is reserved now.
std::uint64_t reserved_body_budget();

class BodyReservation {
 public:
  BodyReservation() = default;
  explicit BodyReservation(std::uint64_t bytes) : m_bytes(bytes) {}
  BodyReservation(BodyReservation&& other) noexcept : m_bytes(other.m_bytes) { other.m_bytes = 0; }
  BodyReservation& operator=(BodyReservation&& other) noexcept {
    if (this != &other) {
      release_body_budget(m_bytes);
      m_bytes = other.m_bytes;
      other.m_bytes = 0;
    }
    return *this;
  }
  ~BodyReservation() { release_body_budget(m_bytes); }

  // Returns what is reserved beyond `bytes`.
  void shrink_to(std::uint64_t bytes) {
    if (bytes >= m_bytes) return;
    release_body_budget(m_bytes - bytes);
    m_bytes = bytes;
  }

 private:
  std::uint64_t m_bytes = 0;
};

}  // namespace tavik::sync
