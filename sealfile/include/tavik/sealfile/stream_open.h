#pragma once
// Finding the end of a sealed stream and choosing its key.
//
// A finished stream ends with a segment sealed with the final flag. A
// stream whose writer was cut off (a crash, an unfinished chunk) has no such
// segment: it opens as its complete segments, and any torn bytes after the
// last complete segment are ignored. Only the segment that marks the end is
// checked here; every other segment is checked when it is read.
//
// Thread contract: any thread; the file is used by one caller at a time.

#include <cstdint>
#include <optional>
#include <span>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/seal_error.h"
#include "tavik/sealfile/stream_format.h"
#include "tavik/syncsafe/file.h"

namespace tavik::sealfile {

struct OpenedStream {
  StreamKey stream_key;
  std::optional<WavSpec> wav_spec;
  // The number of the final segment, which equals the number of complete
  // non-final segments.
  std::uint64_t final_index = 0;
  // The final segment's plaintext; none for an unfinished stream.
  std::optional<crypto::SecretBytes> final_plaintext;

  // The content length: final_index * 16384 + the final plaintext's length.
  std::uint64_t length() const;
};

// Opens the stream stored in a file (read at absolute offsets; the file
// position is not used) or in memory. Errors: SealError::Format for a
// source shorter than a header or a bad header, SealError::Io for read
// failures, SealError::Auth when no segment opens under the key.
SealResult<OpenedStream> open_stream(syncsafe::File& file, const crypto::Key32& session_key,
                                     std::span<const std::uint8_t> context);
SealResult<OpenedStream> open_stream(std::span<const std::uint8_t> stored, const crypto::Key32& session_key,
                                     std::span<const std::uint8_t> context);

// The position of the first candidate key that authenticates the stream's
// first segment, or none; header and read errors are returned.
SealResult<std::optional<std::size_t>> probe_stream_key(syncsafe::File& file,
                                                         std::span<const crypto::Key32> candidate_keys,
                                                         std::span<const std::uint8_t> context);

}  // namespace tavik::sealfile
