#pragma once
// The app's one reader of Ogg Opus, fed piece by piece: meeting.opus and
// imported Ogg Opus files both decode through it, with libopus at 16 kHz
// (1 or 2 channels, channel mapping family 0; a stream of more channels or
// of another family is refused). The head's output gain is applied, as RFC
// 7845 asks of a player.
//
// Samples reach the sink once a granule position vouches for them: the
// encoder's delay (the stream's pre-skip) is taken off at the front and the
// last frame's padding at the end, exactly as a whole stream decodes, while
// only the samples since the last granule position are held, at most
// MAX_UNVOUCHED_FRAMES of them, in blocks taken as they come and given
// back as they go, handed over where they lie: releasing a sample moves no
// other, however far the positions lag, and what is held takes its own
// room and a block more. A packet whose pages are still
// coming is held up to 61,440 bytes (RFC 7845's bound on audio packets), or
// 16 MiB for the two headers. A chained stream's links (an Opus stream
// that begins once the one before has passed its headers) decode one after
// another, each with its own head and positions, and must keep the first
// link's channels; a stream multiplexed with the first (begun beside its
// head) or of another codec is left out. Bytes that are not a page are skipped, but no more
// than 16 page starts whose page fails its checksum: libogg reads each
// whole before it knows. Errors are of kind Other with the texts "empty
// opus stream", "not an Ogg-Opus stream", "ogg read: {}" (among them "ogg
// read: a packet runs past {} bytes", "ogg read: more than 16 damaged
// pages" and "ogg read: a chained stream's link of {} channels follows one
// of {}"), "opus decoder: {}", "opus decode: {}" and "more than 60 seconds
// of audio without a granule position"; a sink error ends the decoding
// with that error.
//
// Thread contract: a single-owner object; any thread.

#include <cstdint>
#include <memory>
#include <span>

#include "tavik/base/io_error.h"
#include "tavik/compress/ogg_opus.h"  // OpusSampleSink

namespace tavik::compress {

// Frames (samples per channel) the reader holds without a granule position
// vouching for them: one minute. A page ends at most 255 packets of at most
// 120 ms (30.6 s) and carries the position of its last one, so a stream
// that keeps to RFC 7845 never comes near; one that does not is refused
// past it, with the memory of a minute of audio.
inline constexpr std::uint64_t MAX_UNVOUCHED_FRAMES = 60 * 16000;

class OggOpusDecoder {
 public:
  OggOpusDecoder();
  OggOpusDecoder(OggOpusDecoder&&) noexcept;
  OggOpusDecoder& operator=(OggOpusDecoder&&) noexcept;
  ~OggOpusDecoder();

  base::IoResult<void> feed(std::span<const std::uint8_t> bytes, const OpusSampleSink& sink);
  // After the last byte: hands over what is left ("empty opus stream" when
  // no packet came).
  base::IoResult<void> finish(const OpusSampleSink& sink);
  // 1 until the stream's head was read.
  std::uint8_t channels() const;
  // The most bytes the samples it held took at once: what a stream's
  // granule positions cost it beyond the decoding, within a block of what
  // it held (at most a minute).
  std::uint64_t most_held_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Whether `head`, the first bytes of a file, begin an Ogg stream whose
// first packet is an Opus identification header ("OggS" beginning a
// stream, then "OpusHead"). Needs the first page's header, its segment
// table and eight bytes more: at most 290 bytes.
bool begins_ogg_opus(std::span<const std::uint8_t> head);
inline constexpr std::size_t OGG_OPUS_SNIFF_BYTES = 27 + 255 + 8;

}  // namespace tavik::compress
