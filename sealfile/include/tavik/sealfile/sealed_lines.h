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

// Why a record line of a sealed line file gave no plaintext.
enum class LineFault {
  NotARecord,  // not padded base64 of at least 28 bytes (a torn or foreign line)
  DidNotOpen,  // a well-formed record that no key authenticates
  Repeated,    // opens, but an earlier record of the file has the same nonce:
               // a copied-in record, never one a writer appended
};

// One record line of the file, by its line number (1 is the header line).
struct LineRecord {
  std::size_t line_number = 0;
  std::optional<crypto::SecretBytes> plaintext;  // set when it opened
  std::optional<LineFault> fault;                // set when it did not
  // True for the last line when the file does not end in a line feed: a
  // record still being written, or cut short by a crash.
  bool unterminated = false;
};

// Every non-empty line after the header, in file order, opened with the
// candidate keys (the key that opened the previous record first). A CR
// before an LF is dropped. A header other than exactly "TSR1 1" gives no
// records.
std::vector<LineRecord> open_sealed_records(std::span<const crypto::Key32> candidate_keys,
                                            std::span<const std::uint8_t> context, std::string_view text);

struct SealedLines {
  std::vector<crypto::SecretBytes> lines;  // in file order
  // Well-formed records (base64 of at least 28 bytes) that no key opened.
  std::size_t unreadable = 0;
  // Records that opened but repeat an earlier record; left out of `lines`.
  std::size_t repeated = 0;
};

// The plaintexts of open_sealed_records: records that do not open, and
// repeated records, are left out and counted; lines that are no record at
// all are skipped.
SealedLines read_sealed_lines(std::span<const crypto::Key32> candidate_keys, std::span<const std::uint8_t> context,
                              std::string_view text);

// The position of the first key that opens the file's first record.
std::optional<std::size_t> find_line_file_key(std::span<const crypto::Key32> candidate_keys,
                                              std::span<const std::uint8_t> context, std::string_view text);

}  // namespace tavik::sealfile
