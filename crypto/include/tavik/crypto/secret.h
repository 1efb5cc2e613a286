#pragma once
// Buffers for key material and decrypted plaintexts. Their memory is
// overwritten with zeros before it is released, so a secret does not linger
// in freed heap or stack memory. None of these types can be formatted into a
// log line: there is deliberately no formatter for them.
//
// Thread contract: plain values; one owner at a time, like std::vector.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/crypto/large_blocks.h"

namespace tavik::crypto {

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void secure_zero(void* data, std::size_t size);

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// An allocator whose deallocation first wipes the whole allocation, so a
// growing vector wipes its old capacity when it moves and its last capacity
// when it is destroyed. Elements added by size (resize(n), a vector of n)
// are left unset rather than zeroed: secret buffers are always filled before
// they are read (decrypted into, copied into), and skipping the extra pass
// matters for whole decrypted files. Fresh memory never holds our own
// secrets, since every secret allocation is wiped when released. Large
// buffers come from the kept blocks of large_blocks.h, so opening file
// after file does not fault in fresh pages each time.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large_block(n * sizeof(T)));
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    release_large_block(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

// A growable secret byte buffer (decrypted plaintexts, passphrases).
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// A fixed-size secret (a key, a shared secret), wiped when destroyed and
// when overwritten by assignment. Copies are independent secrets, each
// wiped on its own.
template <std::size_t N>
class SecretArray {
 public:
  static constexpr std::size_t SIZE = N;

  SecretArray() noexcept { m_bytes.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept {
    for (std::size_t i = 0; i < N; ++i) m_bytes[i] = bytes[i];
  }
  SecretArray(const SecretArray&) noexcept = default;
  SecretArray& operator=(const SecretArray& other) noexcept {
    if (this != &other) m_bytes = other.m_bytes;
    return *this;
  }
  ~SecretArray() { secure_zero(m_bytes.data(), N); }

  std::uint8_t* data() noexcept { return m_bytes.data(); }
  const std::uint8_t* data() const noexcept { return m_bytes.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<std::uint8_t, N> bytes() noexcept { return m_bytes; }
  std::span<const std::uint8_t, N> bytes() const noexcept { return m_bytes; }
  std::uint8_t& operator[](std::size_t i) noexcept { return m_bytes[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return m_bytes[i]; }

  // Constant-time comparison.
  friend bool operator==(const SecretArray& a, const SecretArray& b) noexcept {
    return constant_time_equal(a.m_bytes, b.m_bytes);
  }

  // Overwrites the secret with zeros now.
  void wipe() noexcept { secure_zero(m_bytes.data(), N); }

 private:
  std::array<std::uint8_t, N> m_bytes;
};

// A 32-byte key: AES-256 keys, X25519 and Ed25519 private keys.
using Key32 = SecretArray<32>;

// Views of byte strings held in text types.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tavik::crypto
