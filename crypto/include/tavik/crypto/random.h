#pragma once
// Cryptographically secure random bytes for keys, nonces, tokens and
// identifiers. OpenSSL's generator keeps one DRBG per thread, seeded from the
// kernel (getrandom), so no lock is taken here.
//
// Thread contract: every function may be called from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tavik/crypto/secret.h"

namespace tavik::crypto {

// Fills the buffer with random bytes. It cannot fail: a generator that
// cannot be seeded leaves the process nothing safe to do, so it aborts.
void random_bytes(std::span<std::uint8_t> out);

// `size` random bytes.
std::vector<std::uint8_t> random_vector(std::size_t size);

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out;
  random_bytes(out);
  return out;
}

// A random secret of N bytes (a fresh key).
template <std::size_t N>
SecretArray<N> random_secret() {
  SecretArray<N> out;
  random_bytes(out.bytes());
  return out;
}

// Test seam: replaces the generator on the calling thread only, so tests can
// pin nonces and identifiers and compare stored bytes with fixed vectors.
// Production code never installs one; other threads are unaffected.
using RandomSource = std::function<void(std::span<std::uint8_t> out)>;
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource m_source;
  RandomSource* m_previous;
};

}  // namespace tavik::crypto
