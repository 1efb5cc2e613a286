#include "tavik/sealfile/stream_memory.h"

#include <cstring>

#include "stream_open_impl.h"

namespace tavik::sealfile {

SealedBytes seal_stream(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                        std::span<const std::uint8_t> plaintext) {
  SealedBytes out;
  seal_stream_into(session_key, context, plaintext, out);
  return out;
}

void seal_stream_into(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                      std::span<const std::uint8_t> plaintext, SealedBytes& out) {
  const std::size_t n = plaintext.size();
  out.resize(sealed_stream_size(n));
  const StreamHeader header = build_stream_header(std::nullopt, random_stream_id());
  std::copy(header.begin(), header.end(), out.begin());
  StreamKey key = new_stream_key(session_key, context, header);
  const std::size_t full = n / SEGMENT_PLAINTEXT_BYTES;
  std::size_t at = STREAM_HEADER_BYTES;
  // Each full chunk is sealed straight from the caller's buffer into its
  // place in the output. Indices below 2^32 cannot fail here: an input that
  // large does not fit in memory.
  for (std::size_t i = 0; i < full; ++i) {
    (void)seal_segment_into(key, i, false, plaintext.subspan(i * SEGMENT_PLAINTEXT_BYTES, SEGMENT_PLAINTEXT_BYTES),
                            std::span(out).subspan(at, FULL_SEGMENT_BYTES));
    at += FULL_SEGMENT_BYTES;
  }
  const auto rest = plaintext.subspan(full * SEGMENT_PLAINTEXT_BYTES);
  (void)seal_segment_into(key, full, true, rest, std::span(out).subspan(at));
}

namespace {

// Finds the key that opens the finished stream and opens its final segment.
SealResult<OpenedStream> open_finished(std::span<const crypto::Key32> candidate_keys,
                                       std::span<const std::uint8_t> context, std::span<const std::uint8_t> stored) {
  if (candidate_keys.empty()) return std::unexpected(SealError::auth());
  detail::MemorySource source(stored);

  std::optional<OpenedStream> opened;
  // Testing a single key on the first segment decides nothing: the stream
  // is opened with that key either way, and the test would open a segment
  // (the whole of a small file) once more.
  for (std::size_t i = 0; candidate_keys.size() > 1 && i < candidate_keys.size(); ++i) {
    auto matches = detail::key_opens_first_segment(source, candidate_keys[i], context);
    if (!matches) return std::unexpected(std::move(matches).error());
    if (*matches) {
      auto stream = detail::open_stream_from(source, candidate_keys[i], context);
      if (!stream) return std::unexpected(std::move(stream).error());
      opened.emplace(std::move(*stream));
      break;
    }
  }
  if (!opened) {
    for (const crypto::Key32& key : candidate_keys) {
      auto stream = detail::open_stream_from(source, key, context);
      if (stream) {
        opened.emplace(std::move(*stream));
        break;
      }
      if (!stream.error().is(SealError::Kind::Auth)) return std::unexpected(std::move(stream).error());
    }
    if (!opened) return std::unexpected(SealError::auth());
  }
  // A stream without its final segment was cut short: reading it whole
  // would silently return less than was written.
  if (!opened->final_plaintext) return std::unexpected(SealError::auth());
  return std::move(*opened);
}

}  // namespace

SealResult<crypto::SecretBytes> read_sealed_stream(std::span<const crypto::Key32> candidate_keys,
                                                   std::span<const std::uint8_t> context,
                                                   std::span<const std::uint8_t> stored) {
  auto opened = open_finished(candidate_keys, context, stored);
  if (!opened) return std::unexpected(std::move(opened).error());
  // The non-final segments are opened straight into their place in the
  // output; the final plaintext was opened when the end was found.
  crypto::SecretBytes out(opened->length());
  for (std::uint64_t i = 0; i < opened->final_index; ++i) {
    const auto segment = stored.subspan(segment_offset(i), FULL_SEGMENT_BYTES);
    const auto target = std::span(out).subspan(i * SEGMENT_PLAINTEXT_BYTES, SEGMENT_PLAINTEXT_BYTES);
    if (!open_segment_into(opened->stream_key, i, false, segment, target)) {
      return std::unexpected(SealError::auth());
    }
  }
  std::copy(opened->final_plaintext->begin(), opened->final_plaintext->end(),
            out.begin() + static_cast<std::ptrdiff_t>(opened->final_index * SEGMENT_PLAINTEXT_BYTES));
  return out;
}

SealResult<crypto::SecretBytes> open_sealed_stream_in_place(std::span<const crypto::Key32> candidate_keys,
                                                            std::span<const std::uint8_t> context,
                                                            crypto::SecretBytes stored) {
  auto opened = open_finished(candidate_keys, context, stored);
  if (!opened) return std::unexpected(std::move(opened).error());
  // Segment i's plaintext belongs at i * 16384, below where its stored bytes
  // start, so writing it there only covers segments already opened. While
  // the two ranges overlap (the first 585 segments, about 9.6 MB) each one is
  // opened into a small buffer that stays in the processor's cache and then
  // moved down; after that the target lies wholly below the stored bytes and
  // the segment is opened straight into it.
  crypto::SecretBytes plaintext;
  for (std::uint64_t i = 0; i < opened->final_index; ++i) {
    const auto segment = std::span<const std::uint8_t>(stored).subspan(segment_offset(i), FULL_SEGMENT_BYTES);
    const auto target = std::span(stored).subspan(i * SEGMENT_PLAINTEXT_BYTES, SEGMENT_PLAINTEXT_BYTES);
    const bool apart = target.data() + target.size() <= segment.data();
    if (!apart) plaintext.resize(SEGMENT_PLAINTEXT_BYTES);
    if (!open_segment_into(opened->stream_key, i, false, segment, apart ? target : std::span(plaintext))) {
      return std::unexpected(SealError::auth());
    }
    if (!apart) std::memcpy(target.data(), plaintext.data(), SEGMENT_PLAINTEXT_BYTES);
  }
  std::copy(opened->final_plaintext->begin(), opened->final_plaintext->end(),
            stored.begin() + static_cast<std::ptrdiff_t>(opened->final_index * SEGMENT_PLAINTEXT_BYTES));
  // Shrinking keeps the allocation; all of it is wiped when it is released.
  stored.resize(opened->length());
  return stored;
}

}  // namespace tavik::sealfile
