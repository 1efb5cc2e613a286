#pragma once
// The sealed line file ("TSR1"): a text file whose first line is "TSR1 1"
// and whose every further line is one record, the standard base64 of a
// 12-byte nonce, the AES-256-GCM ciphertext of one plaintext line and its
// 16-byte tag. Each line is sealed on its own, so a record can be appended
// without reading or rewriting the rest of the file, and a file cut short
// by a crash still holds every whole record before the cut.
//
// The caller's context (the file's name inside its session folder) is the
// associated data of every record, so a record opens only in the file it
// was written to.
//
// Thread contract: pure functions apart from random nonces; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"

namespace tavik::sealfile {

inline constexpr std::string_view LINE_FILE_HEADER = "TSR1 1";

// How a file is stored, from its first four bytes.
enum class FileKind {
  SealedStream,  // "TSS1"
  SealedLines,   // "TSR1"
  Plain,         // anything else, or fewer than four bytes
};

FileKind classify_sealed_file(std::span<const std::uint8_t> first_bytes);
FileKind classify_sealed_file(std::string_view first_bytes);

// The record text of one plaintext line, without a line terminator.
std::string seal_line(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                      std::span<const std::uint8_t> plaintext);

// The plaintext of one record, or nothing when it is not canonical padded
// base64 of at least 28 bytes or does not authenticate.
std::optional<crypto::SecretBytes> open_line(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                                             std::string_view record);

struct SealedLines {
  std::vector<crypto::SecretBytes> lines;  // in file order
  // Well-formed records (base64 of at least 28 bytes) that no key opened.
  std::size_t unreadable = 0;
};

// Opens every record of a whole file with the candidate keys; the key that
// opened the previous record is tried first. A CR before an LF is dropped
// and empty lines are skipped. A header other than exactly "TSR1 1" gives
// no lines and no unreadable count.
SealedLines read_sealed_lines(std::span<const crypto::Key32> candidate_keys, std::span<const std::uint8_t> context,
                              std::string_view text);

// The position of the first key that opens the file's first record.
std::optional<std::size_t> find_line_file_key(std::span<const crypto::Key32> candidate_keys,
                                              std::span<const std::uint8_t> context, std::string_view text);

}  // namespace tavik::sealfile
