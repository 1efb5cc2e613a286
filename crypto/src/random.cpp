#include "tavik/crypto/random.h"

#include <climits>

#include <openssl/rand.h>

#include "fatal.h"

namespace tavik::crypto {

namespace {
thread_local RandomSource* t_source = nullptr;
}

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (t_source != nullptr) {
    (*t_source)(out);
    return;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t part = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(part)) != 1) {
      detail::fatal("the random generator could not be seeded");
    }
    done += part;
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
