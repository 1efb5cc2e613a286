#include "tavik/crypto/random.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstring>

#include <openssl/rand.h>

#include "fatal.h"

namespace tavik::crypto {

namespace {

thread_local RandomSource* t_source = nullptr;

void draw(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t part = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(part)) != 1) {
      detail::fatal("the random generator could not be seeded");
    }
    done += part;
  }
}

// Every fork advances the generation, so a child never hands out bytes its
// parent buffered (a nonce or key would otherwise repeat).
std::atomic<std::uint64_t> g_fork_generation{0};
void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }
const int g_atfork_registered = pthread_atfork(nullptr, nullptr, on_fork_child);

// OpenSSL 3.0 spends microseconds per RAND_bytes call on provider look-ups,
// which a sealed stream would pay once per 16 KB segment for its nonce. Small
// draws are therefore served from a per-thread buffer filled by one call;
// every byte is wiped as it is handed out and the rest when the thread ends.
class RandomPool {
 public:
  ~RandomPool() { secure_zero(m_bytes, sizeof m_bytes); }

  void take(std::span<std::uint8_t> out) {
    const std::uint64_t generation = g_fork_generation.load(std::memory_order_relaxed);
    if (generation != m_generation) {
      secure_zero(m_bytes, sizeof m_bytes);
      m_used = sizeof m_bytes;
      m_generation = generation;
    }
    if (m_used + out.size() > sizeof m_bytes) {
      draw(m_bytes);
      m_used = 0;
    }
    std::memcpy(out.data(), m_bytes + m_used, out.size());
    secure_zero(m_bytes + m_used, out.size());
    m_used += out.size();
  }

  static constexpr std::size_t LARGEST_POOLED = 256;

 private:
  std::uint8_t m_bytes[4096];
  std::size_t m_used = sizeof m_bytes;
  std::uint64_t m_generation = 0;
};

thread_local RandomPool t_pool;

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (t_source != nullptr) {
    (*t_source)(out);
    return;
  }
  (void)g_atfork_registered;
  if (out.size() <= RandomPool::LARGEST_POOLED) {
    t_pool.take(out);
  } else {
    draw(out);
  }
}

std::vector<std::uint8_t> random_vector(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  random_bytes(out);
  return out;
}

ScopedRandomSource::ScopedRandomSource(RandomSource source)
    : m_source(std::move(source)), m_previous(t_source) {
  t_source = &m_source;
}

ScopedRandomSource::~ScopedRandomSource() { t_source = m_previous; }

}  // namespace tavik::crypto
