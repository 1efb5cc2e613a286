#pragma once
// The digest text the sync protocol uses for bodies and file contents, and
// the inbox for its device folder names.
//
// Thread contract: pure; any thread.

#include <cstdint>
#include <span>
#include <string>

namespace tavik::sync {

// "sha256:" and the 64 lowercase hexadecimal digits of the bytes' SHA-256.
std::string content_digest(std::span<const std::uint8_t> bytes);

}  // namespace tavik::sync
