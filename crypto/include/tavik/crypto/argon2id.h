#pragma once
// Argon2id password hashing (libargon2), raw output.
//
// Thread contract: pure; any thread. It uses `parallelism` lanes but runs
// them on the calling thread unless libargon2 was built with threads.

#include <cstdint>
#include <expected>
#include <span>

#include "tavik/crypto/error.h"

namespace tavik::crypto {

struct Argon2idParams {
  std::uint32_t time_cost = 3;          // passes over memory
  std::uint32_t memory_kib = 64 * 1024;  // memory in KiB
  std::uint32_t parallelism = 1;        // lanes
};

// Derives out.size() bytes from the password and salt. Fails with
// InvalidInput (libargon2's message) for parameters it refuses, such as a
// salt under 8 bytes or memory below 8 KiB per lane.
std::expected<void, CryptoError> argon2id(std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt, const Argon2idParams& params,
                                          std::span<std::uint8_t> out);

}  // namespace tavik::crypto
