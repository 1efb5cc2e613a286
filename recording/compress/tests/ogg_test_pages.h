#pragma once
// Ogg Opus streams for the reader's tests: the encoder's own, and pages
// made by hand with the lacing values and granule positions a test
// chooses.

#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include "ogg_opus_stream.h"

namespace tavik::compress {

inline std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples, std::uint8_t channels,
                                        std::uint32_t serial = 77) {
  auto encoder = OggOpusEncoder::create(samples, channels, OPUS_SAMPLE_RATE_HZ, 24);
  EXPECT_TRUE(encoder) << encoder.error().to_string();
  std::vector<std::uint8_t> out;
  auto done = encoder->write(serial, [&](std::span<const std::uint8_t> page) -> base::IoResult<void> {
    out.insert(out.end(), page.begin(), page.end());
    return {};
  });
  EXPECT_TRUE(done) << done.error().to_string();
  return out;
}

// A logical stream of the given packets, each flushed onto a page of its
// own, the first marked as the stream's start and, when told, the last as
// its end.
inline std::vector<std::uint8_t> ogg_of_packets(const std::vector<std::vector<std::uint8_t>>& packets, int serial,
                                                bool ends = false) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(packets[i].data());
    op.bytes = static_cast<long>(packets[i].size());
    op.b_o_s = i == 0;
    op.e_o_s = ends && i + 1 == packets.size();
    op.packetno = static_cast<std::int64_t>(i);
    ogg_stream_packetin(&stream, &op);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  }
  ogg_stream_clear(&stream);
  return out;
}

// Ogg pages made by hand, with the lacing values the test chooses: a
// stream of pre-skip 312 (serial 41 unless told) whose head and comment
// header stand on pages of their own.
class HandMadePages {
 public:
  static constexpr std::uint16_t PRE_SKIP = 312;

  explicit HandMadePages(std::uint8_t channels = 1, std::uint32_t serial = 41) : m_serial(serial) {
    std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels,
                                   static_cast<std::uint8_t>(PRE_SKIP & 0xFF), static_cast<std::uint8_t>(PRE_SKIP >> 8),
                                   0x80, 0x3E, 0, 0, 0, 0, 0};
    page(0x02, 0, {static_cast<std::uint8_t>(head.size())}, head);
    const std::vector<std::uint8_t> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
    page(0, 0, {static_cast<std::uint8_t>(tags.size())}, tags);
  }
  // One page: `flags` of its header (1 continues a packet, 2 begins the
  // stream), its granule position, its lacing values and its body.
  void page(std::uint8_t flags, std::int64_t granule, const std::vector<std::uint8_t>& lacing,
            const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> header{'O', 'g', 'g', 'S', 0, flags};
    for (int i = 0; i < 8; ++i) header.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i)));
    for (const std::uint32_t field : {m_serial, m_sequence++, 0u}) {
      for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    }
    header.push_back(static_cast<std::uint8_t>(lacing.size()));
    header.insert(header.end(), lacing.begin(), lacing.end());
    std::vector<std::uint8_t> copy = body;
    ogg_page made{header.data(), static_cast<long>(header.size()), copy.data(), static_cast<long>(copy.size())};
    ogg_page_checksum_set(&made);
    m_bytes.insert(m_bytes.end(), header.begin(), header.end());
    m_bytes.insert(m_bytes.end(), copy.begin(), copy.end());
  }
  // One audio packet spread over two pages: `first_page_values` lacing
  // values of 255 on the first (the packet goes on), the rest and its end
  // on the second, which carries `granule`.
  void packet_over_two_pages(const std::vector<std::uint8_t>& packet, std::size_t first_page_values,
                             std::int64_t granule) {
    const std::size_t first = first_page_values * 255;
    page(0, -1, std::vector<std::uint8_t>(first_page_values, 255),
         std::vector<std::uint8_t>(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(first)));
    std::vector<std::uint8_t> lacing;
    std::size_t rest = packet.size() - first;
    for (; rest >= 255; rest -= 255) lacing.push_back(255);
    lacing.push_back(static_cast<std::uint8_t>(rest));
    page(1, granule, lacing, std::vector<std::uint8_t>(packet.begin() + static_cast<std::ptrdiff_t>(first), packet.end()));
  }
  const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

 private:
  std::uint32_t m_serial;
  std::uint32_t m_sequence = 0;
  std::vector<std::uint8_t> m_bytes;
};

// A lost 20 ms SILK frame (TOC configuration 1, one frame of no bytes):
// it decodes to 320 samples of concealment.
inline const std::vector<std::uint8_t> EMPTY_FRAME{1 << 3};
inline constexpr std::int64_t FRAME_GRANULE = 3 * 320;

}  // namespace tavik::compress
