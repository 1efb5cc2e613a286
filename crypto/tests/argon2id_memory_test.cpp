// The derivation runs in memory of its own (2 MiB pages where the kernel
// grants them): its keys are libargon2's own hash's, byte for byte, at
// every size and lane count, and where the kernel refuses the huge-page
// advice or has room for the memory alone.

#include <argon2.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hex.h"
#include "tavik/crypto/argon2id.h"
#include "tavik/crypto/secret.h"

namespace tavik::crypto {
namespace {

using test::hex;

constexpr std::string_view PASSWORD = "correct horse battery staple";
constexpr std::string_view SALT = "a salt of sixteen";

std::vector<std::uint8_t> libargon2s(const Argon2idParams& params) {
  std::vector<std::uint8_t> out(32);
  EXPECT_EQ(argon2id_hash_raw(params.time_cost, params.memory_kib, params.parallelism, PASSWORD.data(),
                              PASSWORD.size(), SALT.data(), SALT.size(), out.data(), out.size()),
            ARGON2_OK);
  return out;
}

std::vector<std::uint8_t> ours(const Argon2idParams& params) {
  std::vector<std::uint8_t> out(32);
  const auto derived = argon2id(as_bytes(PASSWORD), as_bytes(SALT), params, out);
  EXPECT_TRUE(derived.has_value()) << (derived ? "" : derived.error().message);
  return out;
}

// Below the size from which the derivation maps its own memory, at it,
// past it by a remainder that is no whole huge page, odd lane counts
// (libargon2 rounds the memory down to four blocks per lane), and the
// vaults' own parameters.
TEST(Argon2idMemory, EverySizeDerivesWhatLibargon2sOwnHashGives) {
  const Argon2idParams cases[] = {
      {.time_cost = 1, .memory_kib = 2048, .parallelism = 1},  {.time_cost = 2, .memory_kib = 3001, .parallelism = 3},
      {.time_cost = 1, .memory_kib = 32767, .parallelism = 1}, {.time_cost = 1, .memory_kib = 32768, .parallelism = 1},
      {.time_cost = 1, .memory_kib = 34822, .parallelism = 5}, {.time_cost = 1, .memory_kib = 65540, .parallelism = 2},
      {.time_cost = 3, .memory_kib = 65536, .parallelism = 4},
  };
  for (const Argon2idParams& params : cases) {
    EXPECT_EQ(hex(ours(params)), hex(libargon2s(params)))
        << params.memory_kib << " KiB, " << params.parallelism << " lanes, " << params.time_cost << " passes";
  }
}

// In this process from now on: madvise fails as on a kernel without huge
// pages, and no mapping larger than `limit` bytes is granted.
bool refuse_advice_and_mappings_over(std::size_t limit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr unsigned LENGTH_LOW = offsetof(seccomp_data, args) + sizeof(std::uint64_t);
  constexpr unsigned LENGTH_HIGH = LENGTH_LOW + sizeof(std::uint32_t);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_madvise, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LENGTH_HIGH),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOMEM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LENGTH_LOW),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, static_cast<std::uint32_t>(limit), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOMEM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)), .filter = filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
#else
  (void)limit;
  return false;
#endif
}

// A kernel that refuses the advice, with room for the derivation's memory
// alone (a tight address-space limit, a strict commit charge): the keys
// are the same, not a failure.
TEST(Argon2idMemory, WithoutHugePagesOrRoomBesideTheMemoryTheKeysAreTheSame) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings are not refused here";
#endif
  const Argon2idParams vault{.time_cost = 3, .memory_kib = 65536, .parallelism = 4};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::vector<std::uint8_t> expected = libargon2s(vault);
        // The memory and the few pages a mapping of it may take beside.
        if (!refuse_advice_and_mappings_over(std::size_t{vault.memory_kib} * 1024 + (std::size_t{1} << 20))) {
          std::fputs("the kernel took no filter\n", stderr);
          std::exit(2);
        }
        std::vector<std::uint8_t> out(32);
        const auto derived = argon2id(as_bytes(PASSWORD), as_bytes(SALT), vault, out);
        if (!derived) std::fprintf(stderr, "the derivation failed: %s\n", derived.error().message.c_str());
        if (derived && out != expected) std::fputs("the key differs from libargon2's\n", stderr);
        std::exit(derived && out == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik::crypto
