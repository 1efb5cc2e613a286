#pragma once
// The source-independent core of opening streams and testing keys.

#include "stored_source.h"
#include "tavik/sealfile/stream_open.h"

namespace tavik::sealfile::detail {

// Reads and parses the header of a source.
SealResult<std::pair<StreamHeader, std::optional<WavSpec>>> read_stream_header(StoredSource& source);

SealResult<OpenedStream> open_stream_from(StoredSource& source, const crypto::Key32& session_key,
                                          std::span<const std::uint8_t> context);

// Whether the key authenticates the first segment (or the body is empty).
SealResult<bool> key_opens_first_segment(StoredSource& source, const crypto::Key32& key,
                                         std::span<const std::uint8_t> context);

}  // namespace tavik::sealfile::detail
