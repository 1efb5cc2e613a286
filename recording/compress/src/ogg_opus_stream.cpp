#include "ogg_opus_stream.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include "little_endian.h"

namespace tavik::compress {
namespace {

constexpr std::size_t MAX_PACKET_BYTES = 4000;
// 120 ms at 16 kHz: the longest Opus frame.
constexpr int MAX_FRAME_SAMPLES = 1920;
constexpr std::uint64_t GRANULE_PER_PACKET = 960;  // 20 ms at 48 kHz
constexpr std::uint64_t GRANULE_PER_SAMPLE = 3;    // 48 kHz / 16 kHz
// A page holds at most one second of audio (RFC 7845's limit on muxing
// delay, which players and opusinfo check), or fewer packets when its
// segment table fills first.
constexpr std::size_t PACKETS_PER_PAGE = 50;
constexpr std::string_view VENDOR = "Tavik";
// The longest packets the reader takes. RFC 7845 asks demuxers to treat an
// audio packet above 61,440 bytes as invalid; a header may carry cover art,
// so it gets as much as the import reads of other files without audio.
constexpr long MAX_AUDIO_PACKET_BYTES = 61'440;
constexpr long MAX_HEADER_PACKET_BYTES = 16L * 1024 * 1024;

std::string opus_error(std::string_view call, int code) {
  // libopus names codes down to −7; anything lower is its "unknown error".
  return fmt::format("{}: {}", call, opus_strerror(code < -7 ? -8 : code));
}

std::vector<std::uint8_t> head_packet(std::uint8_t channels, std::uint16_t pre_skip) {
  std::vector<std::uint8_t> out{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
  put_le16(out, pre_skip);
  put_le32(out, OPUS_SAMPLE_RATE_HZ);
  put_le16(out, 0);  // output gain
  out.push_back(0);  // mapping family
  return out;
}

std::vector<std::uint8_t> tags_packet() {
  std::vector<std::uint8_t> out{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  put_le32(out, static_cast<std::uint32_t>(VENDOR.size()));
  out.insert(out.end(), VENDOR.begin(), VENDOR.end());
  put_le32(out, 0);  // no user comments
  return out;
}

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct OpusDecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// An Ogg stream being written; hands every finished page to the sink.
class OggWriter {
 public:
  explicit OggWriter(std::uint32_t serial) { ogg_stream_init(&m_state, static_cast<int>(serial)); }
  ~OggWriter() { ogg_stream_clear(&m_state); }
  OggWriter(const OggWriter&) = delete;
  OggWriter& operator=(const OggWriter&) = delete;

  // Adds a packet. With `flush` the page ends after it; otherwise pages
  // are only cut when their segment table is full or the stream ends.
  base::IoResult<void> packet(std::span<const std::uint8_t> data, std::int64_t granule, bool bos, bool eos, bool flush,
                              const PageSink& sink) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(data.data());
    op.bytes = static_cast<long>(data.size());
    op.b_o_s = bos ? 1 : 0;
    op.e_o_s = eos ? 1 : 0;
    op.granulepos = granule;
    op.packetno = m_packetno++;
    if (ogg_stream_packetin(&m_state, &op) != 0) return std::unexpected(codec_error("libogg refused the packet"));
    // With no byte limit, libogg cuts a page only when its segment table
    // is full, or when asked to flush.
    ogg_page page;
    for (;;) {
      const int got = (flush || eos) ? ogg_stream_flush_fill(&m_state, &page, INT_MAX)
                                     : ogg_stream_pageout_fill(&m_state, &page, INT_MAX);
      if (got == 0) return {};
      if (auto emitted = emit(page, sink); !emitted) return emitted;
    }
  }

 private:
  // Header and body back to back, in one buffer kept for every page.
  base::IoResult<void> emit(const ogg_page& page, const PageSink& sink) {
    m_page.resize(static_cast<std::size_t>(page.header_len + page.body_len));
    std::memcpy(m_page.data(), page.header, static_cast<std::size_t>(page.header_len));
    std::memcpy(m_page.data() + page.header_len, page.body, static_cast<std::size_t>(page.body_len));
    return sink(m_page);
  }
  ogg_stream_state m_state{};
  std::int64_t m_packetno = 0;
  std::vector<std::uint8_t> m_page;
};

}  // namespace

base::IoError codec_error(std::string text) { return base::IoError::custom(std::errc::io_error, std::move(text)); }

struct OggOpusEncoder::Impl {
  std::span<const std::int16_t> samples;
  std::uint8_t channels = 1;
  std::unique_ptr<OpusEncoder, OpusEncoderDeleter> encoder;
  std::uint32_t lookahead = 0;
};

OggOpusEncoder::OggOpusEncoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
OggOpusEncoder::OggOpusEncoder(OggOpusEncoder&&) noexcept = default;
OggOpusEncoder& OggOpusEncoder::operator=(OggOpusEncoder&&) noexcept = default;
OggOpusEncoder::~OggOpusEncoder() = default;

std::uint32_t OggOpusEncoder::lookahead_samples() const { return m_impl->lookahead; }

base::IoResult<OggOpusEncoder> OggOpusEncoder::create(std::span<const std::int16_t> samples, std::uint8_t channels,
                                                      std::uint32_t sample_rate, std::uint32_t bitrate_kbps) {
  if (samples.empty()) return std::unexpected(codec_error("no audio samples to encode"));
  if (sample_rate != OPUS_SAMPLE_RATE_HZ) {
    return std::unexpected(
        codec_error(fmt::format("Opus encoder requires {} Hz; got {} Hz", OPUS_SAMPLE_RATE_HZ, sample_rate)));
  }
  auto impl = std::make_unique<Impl>();
  impl->samples = samples;
  impl->channels = channels == 2 ? 2 : 1;
  int rc = OPUS_OK;
  impl->encoder.reset(
      opus_encoder_create(static_cast<opus_int32>(OPUS_SAMPLE_RATE_HZ), impl->channels, OPUS_APPLICATION_VOIP, &rc));
  if (rc != OPUS_OK || !impl->encoder) {
    return std::unexpected(codec_error("opus init: " + opus_error("opus_encoder_create", rc)));
  }
  const auto bitrate = static_cast<opus_int32>(nearest_opus_bitrate_kbps(bitrate_kbps) * 1000);
  if (rc = opus_encoder_ctl(impl->encoder.get(), OPUS_SET_BITRATE(bitrate)); rc != OPUS_OK) {
    return std::unexpected(
        codec_error("opus bitrate: " + opus_error("opus_encoder_ctl(OPUS_SET_BITRATE_REQUEST)", rc)));
  }
  if (rc = opus_encoder_ctl(impl->encoder.get(), OPUS_SET_VBR(1)); rc != OPUS_OK) {
    return std::unexpected(codec_error("opus vbr: " + opus_error("opus_encoder_ctl(OPUS_SET_VBR_REQUEST)", rc)));
  }
  opus_int32 lookahead = 0;
  if (opus_encoder_ctl(impl->encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK || lookahead < 0) {
    lookahead = 0;
  }
  impl->lookahead = static_cast<std::uint32_t>(lookahead);
  return OggOpusEncoder(std::move(impl));
}

base::IoResult<void> OggOpusEncoder::write(std::uint32_t serial, const PageSink& sink) {
  Impl& impl = *m_impl;
  OggWriter ogg(serial);
  const std::uint64_t pre_skip = std::uint64_t{impl.lookahead} * GRANULE_PER_SAMPLE;
  if (auto done =
          ogg.packet(head_packet(impl.channels, static_cast<std::uint16_t>(pre_skip)), 0, true, false, true, sink);
      !done) {
    return std::unexpected(codec_error("ogg head: " + done.error().to_string()));
  }
  if (auto done = ogg.packet(tags_packet(), 0, false, false, true, sink); !done) {
    return std::unexpected(codec_error("ogg tags: " + done.error().to_string()));
  }

  // The encoder's output trails its input by its lookahead, so the frames
  // run that far past the input's end (zero-padded) to bring out its last
  // samples; the pre-skip tells readers to drop the lead again.
  const std::size_t per_channel =
      impl.samples.size() / impl.channels + (impl.samples.size() % impl.channels == 0 ? 0 : 1);
  const std::size_t frame_values = OPUS_FRAME_SAMPLES * impl.channels;
  const std::size_t frames = (per_channel + impl.lookahead + OPUS_FRAME_SAMPLES - 1) / OPUS_FRAME_SAMPLES;
  const std::uint64_t final_granule = pre_skip + std::uint64_t{per_channel} * GRANULE_PER_SAMPLE;

  std::vector<std::uint8_t> packet(MAX_PACKET_BYTES);
  // Only the last frames, past the input's end, need a buffer of their own
  // (zero-padded); the others are encoded where they lie.
  std::vector<std::int16_t> padded(frame_values, 0);
  std::uint64_t granule = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t start = f * frame_values;
    const std::int16_t* frame = padded.data();
    if (start + frame_values <= impl.samples.size()) {
      frame = impl.samples.data() + start;
    } else {
      std::fill(padded.begin(), padded.end(), std::int16_t{0});
      if (start < impl.samples.size()) {
        std::copy(impl.samples.begin() + static_cast<std::ptrdiff_t>(start), impl.samples.end(), padded.begin());
      }
    }
    const opus_int32 bytes = opus_encode(impl.encoder.get(), frame, static_cast<int>(OPUS_FRAME_SAMPLES),
                                         packet.data(), static_cast<opus_int32>(packet.size()));
    if (bytes < 0) return std::unexpected(codec_error("opus encode: " + opus_error("opus_encode", bytes)));
    const bool last = f + 1 == frames;
    granule = granule > std::numeric_limits<std::uint64_t>::max() - GRANULE_PER_PACKET
                  ? std::numeric_limits<std::uint64_t>::max()
                  : granule + GRANULE_PER_PACKET;
    const std::uint64_t packet_granule = last ? final_granule : granule;
    const auto stored = static_cast<std::int64_t>(
        std::min<std::uint64_t>(packet_granule, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const bool page_full = (f + 1) % PACKETS_PER_PAGE == 0;
    if (auto done =
            ogg.packet(std::span(packet.data(), static_cast<std::size_t>(bytes)), stored, false, last, page_full, sink);
        !done) {
      return std::unexpected(codec_error("ogg packet: " + done.error().to_string()));
    }
  }
  return {};
}

std::uint32_t nearest_opus_bitrate_kbps(std::uint32_t requested_kbps) {
  constexpr std::array<std::uint32_t, 5> RATES{16, 20, 24, 32, 48};
  std::uint32_t best = RATES[0];
  for (const std::uint32_t rate : RATES) {
    const auto distance = [&](std::uint32_t r) { return r > requested_kbps ? r - requested_kbps : requested_kbps - r; };
    if (distance(rate) < distance(best)) best = rate;
  }
  return best;
}

namespace {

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

}  // namespace

struct OggOpusDecoder::Impl {
  OggReader reader;
  std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder;
  std::vector<std::int16_t> pcm;
  // Decoded samples (interleaved) that no granule position has vouched for
  // yet, from `pending_from` on; the encoder's delay is already off. What
  // was released stays in front until it is half the vector, so a release
  // moves no more samples than it hands over, however far the granule
  // positions lag the audio.
  std::vector<std::int16_t> pending;
  std::size_t pending_from = 0;
  std::uint64_t values_moved = 0;
  std::uint8_t channels = 1;
  std::int16_t gain_q8 = 0;  // the head's output gain, in 1/256 dB
  std::uint64_t packets = 0;
  std::uint64_t pre_skip = 0;
  std::uint64_t lead_left = 0;  // frames of the encoder's delay still to drop
  std::uint64_t released = 0;   // frames handed to the sink
  std::int64_t last_granule = -1;

  std::uint64_t pending_frames() const { return (pending.size() - pending_from) / channels; }

  base::IoResult<void> release(std::uint64_t frames, const OpusSampleSink& sink) {
    frames = std::min(frames, pending_frames());
    if (frames == 0) return {};
    const std::size_t values = static_cast<std::size_t>(frames) * channels;
    if (auto taken = sink(channels, std::span<const std::int16_t>(pending.data() + pending_from, values)); !taken) {
      return taken;
    }
    pending_from += values;
    released += frames;
    if (pending_from == pending.size()) {
      pending.clear();
      pending_from = 0;
    } else if (pending_from >= pending.size() / 2) {
      values_moved += pending.size() - pending_from;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pending_from));
      pending_from = 0;
    }
    return {};
  }

  // What the last granule position allows of the stream so far, in frames
  // after the delay; none while no position counts.
  std::optional<std::uint64_t> allowed_frames() const {
    if (last_granule < 0 || static_cast<std::uint64_t>(last_granule) < pre_skip) return std::nullopt;
    return (static_cast<std::uint64_t>(last_granule) - pre_skip) / GRANULE_PER_SAMPLE;
  }

  base::IoResult<void> packet(const ogg_packet& op) {
    ++packets;
    if (packets == 1) {
      if (op.bytes < 10 || std::memcmp(op.packet, "OpusHead", 8) != 0) {
        return std::unexpected(codec_error("not an Ogg-Opus stream"));
      }
      channels = op.packet[9] == 0 ? 1 : op.packet[9];
      if (channels > 2) {
        return std::unexpected(
            codec_error(fmt::format("opus decoder: streams of {} channels are not supported", channels)));
      }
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
    pending.insert(pending.end(), pcm.begin() + static_cast<std::ptrdiff_t>(skip * channels),
                   pcm.begin() + static_cast<std::ptrdiff_t>(decoded) * channels);
    return {};
  }

  base::IoResult<void> pages(const OpusSampleSink& sink) {
    ogg_page page;
    ogg_packet op;
    for (;;) {
      const int got_page = ogg_sync_pageout(&reader.sync, &page);
      if (got_page == 0) return {};  // no more whole pages yet
      // Bytes that are not a page are skipped; a page lost that way shows
      // up as a gap in the stream below.
      if (got_page < 0) continue;
      if (!reader.stream_ready) {
        ogg_stream_init(&reader.stream, ogg_page_serialno(&page));
        reader.stream_ready = true;
      }
      if (ogg_page_serialno(&page) != reader.stream.serialno) continue;  // a second stream is not ours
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
  if (m_impl->packets == 0) return std::unexpected(codec_error("empty opus stream"));
  // Without a usable granule position every decoded sample counts.
  const auto allowed = m_impl->allowed_frames();
  const std::uint64_t rest =
      allowed ? (*allowed > m_impl->released ? *allowed - m_impl->released : 0) : m_impl->pending_frames();
  auto sent = m_impl->release(rest, sink);
  m_impl->pending.clear();
  m_impl->pending_from = 0;
  return sent;
}

std::uint64_t OggOpusDecoder::values_moved() const { return m_impl->values_moved; }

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
