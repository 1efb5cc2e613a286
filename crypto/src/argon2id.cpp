#include "tavik/crypto/argon2id.h"

#include <argon2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace tavik::crypto {

namespace {

// Argon2 reads its memory at data-dependent places, a 1 KiB block at a
// time: over 64 MiB in 4 KiB pages nearly every read misses the
// processor's address cache, and the kernel traps and zero-fills 16,384
// pages on first touch. The same memory in 2 MiB pages (where the kernel
// grants them) takes a third less time to derive; the result is the same.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
// From this size on glibc's malloc maps every block afresh and unmaps it
// when freed, as this does; below it, it may keep a freed block in its heap
// for the next derivation, and the memory stays malloc's as it was.
constexpr std::size_t OWN_MAPPING_BYTES = std::size_t{32} << 20;

std::size_t page_bytes() {
  static const std::size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

// What a mapping of `bytes` takes: whole pages.
std::size_t mapped_bytes(std::size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

// `bytes` mapped from a huge page's boundary: mapped one huge page larger,
// then trimmed to exactly its own pages. Null when that larger span does
// not fit (a tight address-space limit or commit charge).
std::uint8_t* map_on_huge_page_boundary(std::size_t bytes) {
  const std::size_t span = bytes + HUGE_PAGE_BYTES;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(mapped);
  const auto offset = reinterpret_cast<std::uintptr_t>(start) % HUGE_PAGE_BYTES;
  std::uint8_t* aligned = offset == 0 ? start : start + (HUGE_PAGE_BYTES - offset);
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  std::uint8_t* end = aligned + bytes;
  const std::size_t tail = static_cast<std::size_t>((start + span) - end);
  if (tail > 0) ::munmap(end, tail);
  return aligned;
}

int allocate_argon2_memory(std::uint8_t** memory, std::size_t bytes) {
  *memory = nullptr;
  if (bytes < OWN_MAPPING_BYTES) {
    *memory = static_cast<std::uint8_t*>(::operator new(bytes, std::nothrow));
    return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  const std::size_t mapped = mapped_bytes(bytes);
  std::uint8_t* block = map_on_huge_page_boundary(mapped);
  if (block == nullptr) {
    // The memory alone, where it lands: huge pages then cover less of it.
    void* plain = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (plain == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    block = static_cast<std::uint8_t*>(plain);
  }
  // Only advice: a kernel without huge pages (or one that refuses the
  // advice) derives in small ones, the same result.
  (void)::madvise(block, mapped, MADV_HUGEPAGE);
  *memory = block;
  return ARGON2_OK;
}

// libargon2 has wiped the memory before it hands it back.
void free_argon2_memory(std::uint8_t* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  if (bytes < OWN_MAPPING_BYTES) {
    ::operator delete(memory);
    return;
  }
  ::munmap(memory, mapped_bytes(bytes));
}

}  // namespace

std::expected<void, CryptoError> argon2id(std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt, const Argon2idParams& params,
                                          std::span<std::uint8_t> out) {
  // What argon2id_hash_raw computes (version 1.3, one thread per lane),
  // with the memory above.
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  context.pwd = const_cast<std::uint8_t*>(password.data());
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = params.time_cost;
  context.m_cost = params.memory_kib;
  context.lanes = params.parallelism;
  context.threads = params.parallelism;
  context.version = ARGON2_VERSION_NUMBER;
  context.allocate_cbk = allocate_argon2_memory;
  context.free_cbk = free_argon2_memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  // The lengths the context holds in 32 bits, checked as argon2_hash does.
  int rc = ARGON2_OK;
  if (out.size() > ARGON2_MAX_OUTLEN) rc = ARGON2_OUTPUT_TOO_LONG;
  if (password.size() > ARGON2_MAX_PWD_LENGTH) rc = ARGON2_PWD_TOO_LONG;
  if (salt.size() > ARGON2_MAX_SALT_LENGTH) rc = ARGON2_SALT_TOO_LONG;
  if (rc == ARGON2_OK) rc = argon2id_ctx(&context);
  if (rc != ARGON2_OK) {
    return std::unexpected(CryptoError{CryptoErrorKind::InvalidInput, argon2_error_message(rc)});
  }
  return {};
}

}  // namespace tavik::crypto
