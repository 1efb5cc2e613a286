/*
 * Finds where a sealed stream ends and which key opens it, without reading the segments in
 * between. The header is read first, since its bytes are part of what authenticates each segment;
 * the stored size then gives the possible position of the last segment. That segment is tried as
 * final, and if this fails the search walks back for a complete non-final one. The public
 * functions wrap a file or a buffer as a source and share this logic.
 */
#include <algorithm>

#include "stream_open_impl.h"

namespace tavik::sealfile {

std::uint64_t OpenedStream::length() const {
  // With final_index 2 and a final plaintext of 100 bytes the length is 2 * 16384 + 100 = 32868.
  // For an unfinished stream final_index is the count of usable full segments and nothing is
  // added.
  return final_index * SEGMENT_PLAINTEXT_BYTES + (final_plaintext ? final_plaintext->size() : 0);
}

namespace detail {

SealResult<std::pair<StreamHeader, std::optional<WavSpec>>> read_stream_header(StoredSource& source) {
  StreamHeader header;
  // The size is asked for only after a failed read, to tell a source that is too short, a format
  // error, from a real I/O failure.
  if (auto read = source.read_exact_at(0, header); !read) {
    auto size = source.size();
    if (size && *size < STREAM_HEADER_BYTES) return std::unexpected(SealError::format("shorter than a stream header"));
    return std::unexpected(SealError::io(std::move(read).error()));
  }
  auto parsed = parse_stream_header(header);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return std::pair{header, *parsed};
}

namespace {

// Reads `count` stored bytes of segment `index` and opens them; an I/O
// failure is an error, a failed authentication is `false`.
SealResult<bool> try_open(StoredSource& source, StreamKey& key, std::uint64_t index, bool final, std::size_t count,
                          std::vector<std::uint8_t>& stored, crypto::SecretBytes& plaintext) {
  if (count < SEGMENT_OVERHEAD_BYTES) return false;  // too short to be a segment at all
  // The caller's buffers are reused across attempts. The plaintext counts only when the result is
  // true.
  stored.resize(count);
  if (auto read = source.read_exact_at(segment_offset(index), stored); !read) {
    return std::unexpected(SealError::io(std::move(read).error()));
  }
  plaintext.resize(count - SEGMENT_OVERHEAD_BYTES);
  return open_segment_into(key, index, final, stored, plaintext);
}

}  // namespace

SealResult<OpenedStream> open_stream_from(StoredSource& source, const crypto::Key32& session_key,
                                          std::span<const std::uint8_t> context) {
  auto header = read_stream_header(source);
  if (!header) return std::unexpected(std::move(header).error());
  OpenedStream opened{.stream_key = new_stream_key(session_key, context, header->first),
                      .wav_spec = header->second,
                      .final_index = 0,
                      .final_plaintext = std::nullopt};
  auto size = source.size();
  if (!size) return std::unexpected(SealError::io(std::move(size).error()));
  // Cannot wrap for a source that keeps its size, as the header has just been read from it in
  // full.
  const std::uint64_t body = *size - STREAM_HEADER_BYTES;
  const std::uint64_t h = body / FULL_SEGMENT_BYTES;
  const std::uint64_t g = body % FULL_SEGMENT_BYTES;

  std::vector<std::uint8_t> stored;
  crypto::SecretBytes plaintext;
  plaintext.reserve(SEGMENT_PLAINTEXT_BYTES);

  // A finished stream: the partial tail, or the last full segment, opens as
  // the final segment.
  if (g >= SEGMENT_OVERHEAD_BYTES || (g == 0 && h >= 1)) {
    // With h = 3 and g = 500 the candidate is segment 3 with 500 bytes; with h = 3 and g = 0 it is
    // segment 2 at full size. An empty stream has one segment of overhead alone, so h = 0 and the
    // index is 0.
    const std::uint64_t index = g >= SEGMENT_OVERHEAD_BYTES ? h : h - 1;
    const std::size_t count = g >= SEGMENT_OVERHEAD_BYTES ? static_cast<std::size_t>(g) : FULL_SEGMENT_BYTES;
    auto opened_final = try_open(source, opened.stream_key, index, true, count, stored, plaintext);
    if (!opened_final) return std::unexpected(std::move(opened_final).error());
    if (*opened_final) {
      opened.final_index = index;
      opened.final_plaintext = std::move(plaintext);
      return opened;
    }
  }
  // An unfinished stream: the last complete segment that opens as a
  // non-final segment marks its end; anything after it is a torn tail.
  for (std::uint64_t e = h; e >= 1; --e) {
    // With h = 3 and a torn tail, segment 2 is tried first; if it opens, final_index becomes 3,
    // and if not, segment 1 is tried. Earlier segments are not opened here, so damage in them
    // appears only when they are read.
    auto opened_full = try_open(source, opened.stream_key, e - 1, false, FULL_SEGMENT_BYTES, stored, plaintext);
    if (!opened_full) return std::unexpected(std::move(opened_full).error());
    if (*opened_full) {
      opened.final_index = e;
      return opened;
    }
  }
  if (body == 0) return opened;  // the header alone: an empty unfinished stream
  // Stored bytes exist but no tried segment opened. A wrong key and damaged data look the same
  // here.
  return std::unexpected(SealError::auth());
}

SealResult<bool> key_opens_first_segment(StoredSource& source, const crypto::Key32& key,
                                         std::span<const std::uint8_t> context) {
  auto header = read_stream_header(source);
  if (!header) return std::unexpected(std::move(header).error());
  auto size = source.size();
  if (!size) return std::unexpected(SealError::io(std::move(size).error()));
  const std::uint64_t body = *size - STREAM_HEADER_BYTES;
  // With no segment to test, every key counts as matching.
  if (body == 0) return true;
  StreamKey stream_key = new_stream_key(key, context, header->first);
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(body, FULL_SEGMENT_BYTES));
  std::vector<std::uint8_t> stored;
  crypto::SecretBytes plaintext;
  auto as_final = try_open(source, stream_key, 0, true, count, stored, plaintext);
  if (!as_final) return std::unexpected(std::move(as_final).error());
  // Fewer bytes than a full segment can only be a final one, so the first attempt decides. A full
  // first segment may also be followed by others, so it gets a second attempt as non-final.
  if (*as_final || body < FULL_SEGMENT_BYTES) return *as_final;
  return try_open(source, stream_key, 0, false, count, stored, plaintext);
}

}  // namespace detail

SealResult<OpenedStream> open_stream(syncsafe::File& file, const crypto::Key32& session_key,
                                     std::span<const std::uint8_t> context) {
  detail::FileSource source(file.fd());
  return detail::open_stream_from(source, session_key, context);
}

SealResult<OpenedStream> open_stream(std::span<const std::uint8_t> stored, const crypto::Key32& session_key,
                                     std::span<const std::uint8_t> context) {
  detail::MemorySource source(stored);
  return detail::open_stream_from(source, session_key, context);
}

SealResult<std::optional<std::size_t>> probe_stream_key(syncsafe::File& file,
                                                         std::span<const crypto::Key32> candidate_keys,
                                                         std::span<const std::uint8_t> context) {
  detail::FileSource source(file.fd());
  // The first matching key wins, so a stream of a header alone gives index 0 when there are
  // candidates. No match is an empty optional rather than an error, while a read or format failure
  // ends the search.
  SealResult<std::optional<std::size_t>> result = std::optional<std::size_t>{};
  for (std::size_t i = 0; i < candidate_keys.size(); ++i) {
    auto matches = detail::key_opens_first_segment(source, candidate_keys[i], context);
    if (!matches) {
      result = std::unexpected(std::move(matches).error());
      break;
    }
    if (*matches) {
      result = std::optional<std::size_t>(i);
      break;
    }
  }
  return result;
}

}  // namespace tavik::sealfile
