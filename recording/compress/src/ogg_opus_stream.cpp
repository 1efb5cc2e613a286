#include "ogg_opus_stream.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include "little_endian.h"

namespace tavik::compress {
namespace {

constexpr std::size_t MAX_PACKET_BYTES = 4000;
constexpr std::uint64_t GRANULE_PER_PACKET = 960;  // 20 ms at 48 kHz
// A page holds at most one second of audio (RFC 7845's limit on muxing
// delay, which players and opusinfo check), or fewer packets when its
// segment table fills first.
constexpr std::size_t PACKETS_PER_PAGE = 50;
constexpr std::string_view VENDOR = "Tavik";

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

std::string opus_error(std::string_view call, int code) {
  // libopus names codes down to −7; anything lower is its "unknown error".
  return fmt::format("{}: {}", call, opus_strerror(code < -7 ? -8 : code));
}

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

}  // namespace tavik::compress
