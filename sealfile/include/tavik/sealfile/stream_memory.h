#pragma once
// Whole sealed streams in memory: the form in which whole session files
// (JSON documents and the like) are sealed before an atomic write, and read
// back after a whole-file read.
//
// Thread contract: pure functions apart from random bytes; any thread.

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "tavik/crypto/large_blocks.h"
#include "tavik/crypto/secret.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

namespace detail {
// Leaves elements added by size unset, so a buffer that is about to be
// written in full is not zeroed first, and takes large buffers from the
// kept blocks of large_blocks.h, so sealing file after file into fresh
// results does not fault in fresh pages each time.
template <class T>
struct UnsetAllocator {
  using value_type = T;
  UnsetAllocator() noexcept = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(crypto::allocate_large_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { crypto::release_large_block(p, n * sizeof(T)); }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
  template <class U>
  bool operator==(const UnsetAllocator<U>&) const noexcept {
    return true;
  }
};
}  // namespace detail

// The stored bytes of a sealed stream; sealing writes every byte once.
using SealedBytes = std::vector<std::uint8_t, detail::UnsetAllocator<std::uint8_t>>;

// The stored bytes of a finished kind-0 stream holding the plaintext,
// sealed under the session key with the context (the file's name inside its
// session folder) bound into every segment. Cannot fail.
SealedBytes seal_stream(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                        std::span<const std::uint8_t> plaintext);
// The same into a buffer the caller keeps between calls: its memory is
// reused, so sealing file after file does not fault in fresh pages each
// time. `out` is resized to the stored size.
void seal_stream_into(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                      std::span<const std::uint8_t> plaintext, SealedBytes& out);

// The whole plaintext of a finished stream, trying the candidate keys in
// order (the first that opens the first segment wins). Errors:
// SealError::Auth for no keys, no key that opens, an unfinished or damaged
// stream; SealError::Format for a short input or a bad header.
SealResult<crypto::SecretBytes> read_sealed_stream(std::span<const crypto::Key32> candidate_keys,
                                                   std::span<const std::uint8_t> context,
                                                   std::span<const std::uint8_t> stored);

// The same, opened in place: `stored` holds the stored bytes (as read from
// the file) and comes back holding the plaintext, so no second buffer of
// the file's size is made, touched and wiped. On failure the buffer is
// released (and wiped).
SealResult<crypto::SecretBytes> open_sealed_stream_in_place(std::span<const crypto::Key32> candidate_keys,
                                                            std::span<const std::uint8_t> context,
                                                            crypto::SecretBytes stored);

}  // namespace tavik::sealfile
