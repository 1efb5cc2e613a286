/*
 * Defines the byte layout of a sealed stream: a header followed by segments, each a nonce,
 * ciphertext and tag. The header is built or parsed first, then a StreamKey is made from the
 * session key, the context and those exact header bytes. Sealing and opening pass through that
 * StreamKey, which supplies header, context, segment index and final flag as associated data. A
 * segment therefore opens only in its own stream, at its own position and in its own role.
 */
#include "tavik/sealfile/stream_format.h"

#include <algorithm>
#include <string>

#include "io_errors.h"
#include "tavik/crypto/random.h"

namespace tavik::sealfile {

namespace {

void put_u32_be(std::uint8_t* out, std::uint32_t value) {
  // Most significant byte first: 44100 is 0x0000AC44 and is stored as 00 00 AC 44.
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

void put_u16_be(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 8);
  out[1] = static_cast<std::uint8_t>(value);
}

std::uint32_t get_u32_be(const std::uint8_t* in) {
  // Each byte is widened to unsigned before the shift, because a promoted int shifted by 24 could
  // reach the sign bit.
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

std::uint16_t get_u16_be(const std::uint8_t* in) {
  return static_cast<std::uint16_t>((in[0] << 8) | in[1]);
}

constexpr std::uint8_t MAGIC[4] = {'T', 'S', 'S', '1'};

}  // namespace

Nonce random_nonce() { return crypto::random_array<12>(); }

StreamId random_stream_id() { return crypto::random_array<7>(); }

StreamHeader build_stream_header(const std::optional<WavSpec>& wav_spec, const StreamId& stream_id) {
  // Zero-filled, so a plain stream has fixed zeros where the format would be. The stream id takes
  // bytes 6 to 12, the sample rate 13 to 16, the channels 17 and 18, and the bits per sample 19
  // and 20.
  StreamHeader header{};
  std::copy(std::begin(MAGIC), std::end(MAGIC), header.begin());
  header[4] = STREAM_VERSION;
  header[5] = wav_spec ? STREAM_KIND_WAV : STREAM_KIND_PLAIN;
  std::copy(stream_id.begin(), stream_id.end(), header.begin() + 6);
  if (wav_spec) {
    put_u32_be(header.data() + 13, wav_spec->sample_rate);
    put_u16_be(header.data() + 17, wav_spec->channels);
    put_u16_be(header.data() + 19, wav_spec->bits_per_sample);
  }
  return header;
}

SealResult<std::optional<WavSpec>> parse_stream_header(std::span<const std::uint8_t, STREAM_HEADER_BYTES> header) {
  // Only magic, version and kind are judged here. A changed stream id or format still parses and
  // shows up later, when the segments fail to authenticate.
  if (!std::equal(std::begin(MAGIC), std::end(MAGIC), header.begin())) {
    return std::unexpected(SealError::format("no stream magic"));
  }
  if (header[4] != STREAM_VERSION) {
    return std::unexpected(SealError::format("stream version " + std::to_string(header[4])));
  }
  switch (header[5]) {
    case STREAM_KIND_PLAIN:
      return std::optional<WavSpec>{};
    case STREAM_KIND_WAV:
      return std::optional<WavSpec>(WavSpec{.sample_rate = get_u32_be(header.data() + 13),
                                            .channels = get_u16_be(header.data() + 17),
                                            .bits_per_sample = get_u16_be(header.data() + 19)});
    default:
      return std::unexpected(SealError::format("stream kind " + std::to_string(header[5])));
  }
}

StreamKey::StreamKey(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                     const StreamHeader& header)
    : m_cipher(session_key.bytes()) {
  // The buffer holds header, context and five tail bytes. Header and tail have fixed lengths, so a
  // context of any length stays unambiguous between them.
  m_aad.reserve(header.size() + context.size() + 5);
  m_aad.insert(m_aad.end(), header.begin(), header.end());
  m_aad.insert(m_aad.end(), context.begin(), context.end());
  m_aad.resize(m_aad.size() + 5, 0);
}

StreamHeader StreamKey::header() const {
  StreamHeader header;
  std::copy_n(m_aad.begin(), header.size(), header.begin());
  return header;
}

// Rewrites just the tail and returns a view of the shared buffer, so the next call changes what an
// earlier result shows. Index 258 as final gives 00 00 01 02 01. Two threads must not use one
// StreamKey at once.
std::span<const std::uint8_t> StreamKey::associated_data(std::uint32_t index, bool final) {
  std::uint8_t* tail = m_aad.data() + m_aad.size() - 5;
  put_u32_be(tail, index);
  tail[4] = final ? 1 : 0;
  return m_aad;
}

StreamKey new_stream_key(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                         const StreamHeader& header) {
  return StreamKey(session_key, context, header);
}

base::IoResult<void> seal_segment_into(StreamKey& key, std::uint64_t index, bool final,
                                       std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  // Checked before the index is narrowed to 32 bits, where a larger one would wrap and repeat an
  // earlier position.
  if (index >= MAX_SEGMENT_COUNT) {
    return std::unexpected(detail::other_error("sealed stream exceeds its segment count"));
  }
  // A fresh nonce per call means that sealing the same index again, with other content or another
  // final flag, does not reuse one. `out` needs room for the plaintext plus
  // SEGMENT_OVERHEAD_BYTES.
  const Nonce nonce = random_nonce();
  std::copy(nonce.begin(), nonce.end(), out.begin());
  key.cipher().seal(nonce, key.associated_data(static_cast<std::uint32_t>(index), final), plaintext,
                    out.subspan(nonce.size()));
  return {};
}

base::IoResult<std::vector<std::uint8_t>> seal_segment(StreamKey& key, std::uint64_t index, bool final,
                                                       std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(plaintext.size() + SEGMENT_OVERHEAD_BYTES);
  if (auto sealed = seal_segment_into(key, index, final, plaintext, out); !sealed) {
    return std::unexpected(std::move(sealed).error());
  }
  return out;
}

bool open_segment_into(StreamKey& key, std::uint64_t index, bool final, std::span<const std::uint8_t> stored,
                       std::span<std::uint8_t> out) {
  // The length test also guards the fixed 12-byte nonce view below.
  if (index >= MAX_SEGMENT_COUNT || stored.size() < SEGMENT_OVERHEAD_BYTES) return false;
  const std::span<const std::uint8_t, 12> nonce(stored.data(), 12);
  return key.cipher().open(nonce, key.associated_data(static_cast<std::uint32_t>(index), final),
                           stored.subspan(12), out);
}

SealResult<crypto::SecretBytes> open_segment(StreamKey& key, std::uint64_t index, bool final,
                                             std::span<const std::uint8_t> stored) {
  // Repeats the test of open_segment_into because the subtraction below comes first and would wrap
  // for a short input.
  if (index >= MAX_SEGMENT_COUNT || stored.size() < SEGMENT_OVERHEAD_BYTES) {
    return std::unexpected(SealError::auth());
  }
  crypto::SecretBytes out(stored.size() - SEGMENT_OVERHEAD_BYTES);
  if (!open_segment_into(key, index, final, stored, out)) return std::unexpected(SealError::auth());
  return out;
}

}  // namespace tavik::sealfile
