// The reader of Ogg Opus streams (ogg_opus_decoder.h): pages through
// libogg, packets through libopus, samples held until a granule position
// vouches for them.

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include "held_samples.h"
#include "ogg_opus_stream.h"

namespace tavik::compress {
namespace {

// 120 ms at 16 kHz: the longest Opus frame.
constexpr int MAX_FRAME_SAMPLES = 1920;
// The longest packets the reader takes. RFC 7845 asks demuxers to treat an
// audio packet above 61,440 bytes as invalid; a header may carry cover art,
// so it gets as much as the import reads of other files without audio.
constexpr long MAX_AUDIO_PACKET_BYTES = 61'440;
constexpr long MAX_HEADER_PACKET_BYTES = 16L * 1024 * 1024;
// Page starts whose page fails its checksum. libogg reads such a page whole
// (up to 65,307 bytes) before it knows, then looks for the next page from
// the byte after its start, so bytes made of false page starts would cost
// a page's checksum every few bytes. A damaged page of the stream itself
// is refused anyway (the stream then misses it); a few may be another
// stream's.
constexpr int MAX_DAMAGED_PAGES = 16;

struct OpusDecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

struct OggReader {
  ogg_sync_state sync{};
  ogg_stream_state stream{};
  bool stream_ready = false;
  OggReader() { ogg_sync_init(&sync); }
  ~OggReader() {
    ogg_sync_clear(&sync);
    if (stream_ready) ogg_stream_clear(&stream);
  }
  OggReader(const OggReader&) = delete;
  OggReader& operator=(const OggReader&) = delete;
};

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Whether the bytes libogg looks at next begin as a page does.
bool at_page_start(const ogg_sync_state& sync) {
  return sync.fill - sync.returned >= 4 && std::memcmp(sync.data + sync.returned, "OggS", 4) == 0;
}

// Whether the page's first packet begins as an Opus head does.
bool begins_opus_head(const ogg_page& page) {
  return page.body_len >= 8 && std::memcmp(page.body, "OpusHead", 8) == 0;
}

}  // namespace

struct OggOpusDecoder::Impl {
  OggReader reader;
  std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder;
  std::vector<std::int16_t> pcm;
  // Decoded samples that no granule position has vouched for yet; the
  // encoder's delay is already off.
  HeldSamples pending;
  std::uint8_t channels = 1;
  // The first link's, which every link of a chained stream keeps.
  std::optional<std::uint8_t> stream_channels;
  std::int16_t gain_q8 = 0;  // the head's output gain, in 1/256 dB
  bool any_packet = false;
  // Of the link at hand (a chained stream's links each begin anew).
  std::uint64_t packets = 0;
  std::uint64_t pre_skip = 0;
  std::uint64_t lead_left = 0;  // frames of the encoder's delay still to drop
  std::uint64_t released = 0;   // frames handed to the sink
  std::int64_t last_granule = -1;
  int damaged_pages = 0;

  std::uint64_t pending_frames() const { return pending.values() / channels; }

  base::IoResult<void> release(std::uint64_t frames, const OpusSampleSink& sink) {
    frames = std::min(frames, pending_frames());
    if (frames == 0) return {};
    if (auto sent = pending.release(static_cast<std::size_t>(frames) * channels, sink); !sent) return sent;
    released += frames;
    return {};
  }

  // What the last granule position allows of the link so far, in frames
  // after the delay; none while no position counts.
  std::optional<std::uint64_t> allowed_frames() const {
    if (last_granule < 0 || static_cast<std::uint64_t>(last_granule) < pre_skip) return std::nullopt;
    return (static_cast<std::uint64_t>(last_granule) - pre_skip) / GRANULE_PER_SAMPLE;
  }

  // Hands over what the link's last position allows (every decoded
  // sample without one), as at the end of the stream.
  base::IoResult<void> end_link(const OpusSampleSink& sink) {
    const auto allowed = allowed_frames();
    const std::uint64_t rest = allowed ? (*allowed > released ? *allowed - released : 0) : pending_frames();
    auto sent = release(rest, sink);
    pending.clear();
    return sent;
  }

  // The next link of a chained stream, with its own head and positions.
  void start_link(int serial) {
    ogg_stream_reset_serialno(&reader.stream, serial);
    decoder.reset();
    gain_q8 = 0;
    packets = 0;
    pre_skip = 0;
    lead_left = 0;
    released = 0;
    last_granule = -1;
  }

  base::IoResult<void> head(const ogg_packet& op) {
    if (op.bytes < 10 || std::memcmp(op.packet, "OpusHead", 8) != 0) {
      return std::unexpected(codec_error("not an Ogg-Opus stream"));
    }
    channels = op.packet[9] == 0 ? 1 : op.packet[9];
    if (channels > 2) {
      return std::unexpected(codec_error(fmt::format("opus decoder: streams of {} channels are not supported", channels)));
    }
    // The samples of every link go to the same place.
    if (stream_channels && *stream_channels != channels) {
      return std::unexpected(codec_error(fmt::format(
          "ogg read: a chained stream's link of {} channels follows one of {}", channels, *stream_channels)));
    }
    stream_channels = channels;
    pending.start(channels);
    if (op.bytes >= 12) pre_skip = le16(op.packet + 10);
    lead_left = pre_skip / GRANULE_PER_SAMPLE;
    // A head cut before its gain and mapping family reads as gain 0 and
    // family 0. Other families carry a channel mapping table that a
    // plain decoder would misread, even for one or two channels.
    if (op.bytes >= 19) {
      gain_q8 = static_cast<std::int16_t>(le16(op.packet + 16));
      if (const int family = op.packet[18]; family != 0) {
        return std::unexpected(
            codec_error(fmt::format("opus decoder: channel mapping family {} is not supported", family)));
      }
    }
    return {};
  }

  base::IoResult<void> packet(const ogg_packet& op) {
    ++packets;
    any_packet = true;
    if (packets == 1) return head(op);
    if (packets == 2) {
      // The comment header; its content does not matter here.
      int rc = OPUS_OK;
      decoder.reset(opus_decoder_create(static_cast<opus_int32>(OPUS_SAMPLE_RATE_HZ), channels, &rc));
      if (rc != OPUS_OK || !decoder) {
        return std::unexpected(codec_error("opus decoder: " + opus_error("opus_decoder_create", rc)));
      }
      // The output gain is for the player to apply (RFC 7845); libopus
      // takes it in the head's own unit.
      if (gain_q8 != 0) {
        if (rc = opus_decoder_ctl(decoder.get(), OPUS_SET_GAIN(gain_q8)); rc != OPUS_OK) {
          return std::unexpected(
              codec_error("opus decoder: " + opus_error("opus_decoder_ctl(OPUS_SET_GAIN_REQUEST)", rc)));
        }
      }
      pcm.assign(static_cast<std::size_t>(MAX_FRAME_SAMPLES) * channels, 0);
      return {};
    }
    if (op.bytes == 0) return {};
    const int decoded =
        opus_decode(decoder.get(), op.packet, static_cast<opus_int32>(op.bytes), pcm.data(), MAX_FRAME_SAMPLES, 0);
    if (decoded < 0) return std::unexpected(codec_error("opus decode: " + opus_error("opus_decode", decoded)));
    const std::uint64_t skip = std::min<std::uint64_t>(lead_left, static_cast<std::uint64_t>(decoded));
    // Checked at every packet: a page of empty frames decodes to seconds
    // of concealment per few bytes, so a bound looked at only between reads
    // would let a small file pile up hundreds of megabytes first.
    if (pending_frames() + (static_cast<std::uint64_t>(decoded) - skip) > MAX_UNVOUCHED_FRAMES) {
      return std::unexpected(codec_error(fmt::format("more than {} seconds of audio without a granule position",
                                                     MAX_UNVOUCHED_FRAMES / OPUS_SAMPLE_RATE_HZ)));
    }
    lead_left -= skip;
    pending.push(std::span<const std::int16_t>(pcm.data() + skip * channels,
                                               static_cast<std::size_t>(decoded - static_cast<int>(skip)) * channels));
    return {};
  }

  base::IoResult<void> pages(const OpusSampleSink& sink) {
    ogg_page page;
    ogg_packet op;
    for (;;) {
      const bool page_start = at_page_start(reader.sync);
      const long seek = ogg_sync_pageseek(&reader.sync, &page);
      if (seek == 0) return {};  // no more whole pages yet
      // Bytes that are not a page are skipped; a page lost that way shows
      // up as a gap in the stream below.
      if (seek < 0) {
        if (page_start && ++damaged_pages > MAX_DAMAGED_PAGES) {
          return std::unexpected(codec_error(fmt::format("ogg read: more than {} damaged pages", MAX_DAMAGED_PAGES)));
        }
        continue;
      }
      const int serial = ogg_page_serialno(&page);
      if (!reader.stream_ready) {
        ogg_stream_init(&reader.stream, serial);
        reader.stream_ready = true;
      } else if (serial != reader.stream.serialno && ogg_page_bos(&page) != 0 && packets >= 2 &&
                 begins_opus_head(page)) {
        // An Opus stream that begins once this one's headers are past is
        // the next link of a chained stream (one multiplexed with it begins
        // beside its head, and another codec's is not ours): it decodes
        // after this one, which ends here.
        if (auto ended = end_link(sink); !ended) return ended;
        start_link(serial);
      }
      if (serial != reader.stream.serialno) continue;  // a stream beside ours
      if (ogg_stream_pagein(&reader.stream, &page) != 0) {
        return std::unexpected(codec_error("ogg read: page out of sequence"));
      }
      for (;;) {
        const int got = ogg_stream_packetout(&reader.stream, &op);
        if (got == 0) break;
        if (got < 0) return std::unexpected(codec_error("ogg read: a page is missing from the stream"));
        if (auto decoded = packet(op); !decoded) return decoded;
      }
      // libogg keeps a packet's bytes until its last page comes, so a
      // packet whose pages go on and on would be held whole.
      const long bound = packets < 2 ? MAX_HEADER_PACKET_BYTES : MAX_AUDIO_PACKET_BYTES;
      if (reader.stream.body_fill - reader.stream.body_returned > bound) {
        return std::unexpected(codec_error(fmt::format("ogg read: a packet runs past {} bytes", bound)));
      }
      if (ogg_page_granulepos(&page) >= 0) last_granule = ogg_page_granulepos(&page);
      // The samples up to the page's granule position are final; the rest
      // wait, since the last page's position cuts off the frame padding.
      if (const auto allowed = allowed_frames(); allowed && *allowed > released) {
        if (auto sent = release(*allowed - released, sink); !sent) return sent;
      }
    }
  }
};

OggOpusDecoder::OggOpusDecoder() : m_impl(std::make_unique<Impl>()) {}
OggOpusDecoder::OggOpusDecoder(OggOpusDecoder&&) noexcept = default;
OggOpusDecoder& OggOpusDecoder::operator=(OggOpusDecoder&&) noexcept = default;
OggOpusDecoder::~OggOpusDecoder() = default;

std::uint8_t OggOpusDecoder::channels() const { return m_impl->channels; }

bool begins_ogg_opus(std::span<const std::uint8_t> head) {
  // The page header: capture pattern, version 0, the "beginning of stream"
  // flag; the packet after the segment table.
  constexpr std::size_t PAGE_HEADER = 27;
  if (head.size() < PAGE_HEADER || std::memcmp(head.data(), "OggS", 4) != 0 || head[4] != 0 || (head[5] & 0x02) == 0) {
    return false;
  }
  const std::size_t packet = PAGE_HEADER + head[26];
  return head.size() >= packet + 8 && std::memcmp(head.data() + packet, "OpusHead", 8) == 0;
}

base::IoResult<void> OggOpusDecoder::feed(std::span<const std::uint8_t> bytes, const OpusSampleSink& sink) {
  if (!bytes.empty()) {
    char* buffer = ogg_sync_buffer(&m_impl->reader.sync, static_cast<long>(bytes.size()));
    if (buffer == nullptr) return std::unexpected(codec_error("ogg read: out of memory"));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&m_impl->reader.sync, static_cast<long>(bytes.size()));
  }
  return m_impl->pages(sink);
}

base::IoResult<void> OggOpusDecoder::finish(const OpusSampleSink& sink) {
  if (!m_impl->any_packet) return std::unexpected(codec_error("empty opus stream"));
  return m_impl->end_link(sink);
}

std::uint64_t OggOpusDecoder::most_held_bytes() const { return m_impl->pending.most_bytes(); }

base::IoResult<DecodedOpus> decode_ogg_opus_bytes(std::span<const std::uint8_t> bytes) {
  DecodedOpus out;
  const OpusSampleSink collect = [&out](std::uint8_t, std::span<const std::int16_t> samples) -> base::IoResult<void> {
    out.samples.insert(out.samples.end(), samples.begin(), samples.end());
    return {};
  };
  OggOpusDecoder decoder;
  if (auto fed = decoder.feed(bytes, collect); !fed) return std::unexpected(std::move(fed.error()));
  if (auto done = decoder.finish(collect); !done) return std::unexpected(std::move(done.error()));
  out.channels = decoder.channels();
  return out;
}

}  // namespace tavik::compress
