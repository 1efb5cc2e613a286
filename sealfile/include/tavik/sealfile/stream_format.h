#pragma once
// The sealed stream format ("TSS1"): a 24-byte header, then segments of at
// most 16384 plaintext bytes, each sealed on its own with AES-256-GCM under
// the session key. A segment's associated data binds it to the header, the
// caller's context (the file's name inside its session folder), its index
// and whether it is the final segment, so segments cannot be moved, reordered,
// dropped or replayed, and a stream cut at a segment boundary has no final
// segment.
//
// Header (big-endian numbers): "TSS1", version 1, kind (0 plain bytes,
// 1 WAV sample data), 7 random stream-id bytes, sample rate u32, channels
// u16, bits per sample u16 (zeros for kind 0), 3 reserved zero bytes.
// Segment: 12-byte nonce, ciphertext, 16-byte tag. Segment i starts at
// 24 + i * 16412.
//
// Thread contract: a StreamKey has one owner at a time; the free functions
// may run on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/crypto/aead.h"
#include "tavik/crypto/secret.h"
#include "tavik/sealfile/aead.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

inline constexpr std::size_t STREAM_HEADER_BYTES = 24;
inline constexpr std::size_t SEGMENT_PLAINTEXT_BYTES = 16384;
inline constexpr std::size_t SEGMENT_OVERHEAD_BYTES = 28;  // nonce + tag
inline constexpr std::size_t FULL_SEGMENT_BYTES = SEGMENT_PLAINTEXT_BYTES + SEGMENT_OVERHEAD_BYTES;  // 16412
inline constexpr std::uint8_t STREAM_VERSION = 1;
inline constexpr std::uint8_t STREAM_KIND_PLAIN = 0;
inline constexpr std::uint8_t STREAM_KIND_WAV = 1;
// Segment indices are bound as u32: a stream holds at most 2^32 segments.
inline constexpr std::uint64_t MAX_SEGMENT_COUNT = std::uint64_t{1} << 32;

using StreamHeader = std::array<std::uint8_t, STREAM_HEADER_BYTES>;
using StreamId = std::array<std::uint8_t, 7>;

// The format of a WAV stream's sample data (interleaved little-endian
// samples; the RIFF header is never stored).
struct WavSpec {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  bool operator==(const WavSpec&) const = default;
};

// 12 fresh random bytes for one sealing.
Nonce random_nonce();
// 7 fresh random bytes for one new stream.
StreamId random_stream_id();

// A header of kind 1 carrying the format, or of kind 0 without one.
StreamHeader build_stream_header(const std::optional<WavSpec>& wav_spec, const StreamId& stream_id);

// Checks magic, version and kind (in that order) and returns the WavSpec
// of a kind-1 header, nothing for kind 0; SealError::Format otherwise.
SealResult<std::optional<WavSpec>> parse_stream_header(std::span<const std::uint8_t, STREAM_HEADER_BYTES> header);

// The key of one open stream: an AES-GCM cipher under the session key, so
// segments pay the key set-up once, and the common start of every
// segment's associated data (the header, then the context). The key is
// wiped when the StreamKey is destroyed; the context is not secret.
class StreamKey {
 public:
  StreamKey(const crypto::Key32& session_key, std::span<const std::uint8_t> context, const StreamHeader& header);
  StreamKey(StreamKey&&) noexcept = default;
  StreamKey& operator=(StreamKey&&) noexcept = default;

  // The header bytes followed by the context bytes.
  std::span<const std::uint8_t> prefix() const { return std::span(m_aad).first(m_aad.size() - 5); }
  StreamHeader header() const;

  // The associated data of one segment; valid until the next call.
  std::span<const std::uint8_t> associated_data(std::uint32_t index, bool final);
  crypto::Aes256Gcm& cipher() { return m_cipher; }

 private:
  std::vector<std::uint8_t> m_aad;  // prefix, then 4 index bytes and the flag byte
  crypto::Aes256Gcm m_cipher;
};

StreamKey new_stream_key(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                         const StreamHeader& header);

// Seals 0 to 16384 plaintext bytes as segment `index`: nonce, ciphertext,
// tag (plaintext + 28 bytes). An index of 2^32 or more is an I/O error of
// kind other, "sealed stream exceeds its segment count".
base::IoResult<std::vector<std::uint8_t>> seal_segment(StreamKey& key, std::uint64_t index, bool final,
                                                       std::span<const std::uint8_t> plaintext);
// The same into `out`, which must be exactly plaintext.size() + 28 bytes.
base::IoResult<void> seal_segment_into(StreamKey& key, std::uint64_t index, bool final,
                                       std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);

// Opens a stored segment expecting the given index and flag; SealError::Auth
// when it is shorter than 28 bytes, the index is too large or it does not
// authenticate. The plaintext is wiped on release.
SealResult<crypto::SecretBytes> open_segment(StreamKey& key, std::uint64_t index, bool final,
                                             std::span<const std::uint8_t> stored);
// The same into `out` (stored.size() - 28 bytes); false when it does not
// open, with `out` wiped.
[[nodiscard]] bool open_segment_into(StreamKey& key, std::uint64_t index, bool final,
                                     std::span<const std::uint8_t> stored, std::span<std::uint8_t> out);

// Stored size of a finished stream of n plaintext bytes:
// n + 28 * floor(n / 16384) + 52.
constexpr std::uint64_t sealed_stream_size(std::uint64_t plaintext_bytes) {
  return plaintext_bytes + SEGMENT_OVERHEAD_BYTES * (plaintext_bytes / SEGMENT_PLAINTEXT_BYTES) +
         STREAM_HEADER_BYTES + SEGMENT_OVERHEAD_BYTES;
}

// File offset of segment i.
constexpr std::uint64_t segment_offset(std::uint64_t index) {
  return STREAM_HEADER_BYTES + index * FULL_SEGMENT_BYTES;
}

}  // namespace tavik::sealfile
