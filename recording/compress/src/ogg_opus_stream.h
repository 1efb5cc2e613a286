#pragma once
// The Ogg-Opus stream in memory, without any file: the encoder that turns
// 16 kHz samples into Ogg pages and the reader that turns a whole stream
// back into samples (ogg_opus_reader.cpp). The file work (sealing,
// temporary names) is in ogg_opus.cpp.
//
// Stream layout: page 0 holds only "OpusHead" (version 1, 1 or 2
// channels, pre-skip = the encoder's lookahead in 48 kHz units, input rate
// 16000, gain 0, mapping family 0); page 1 only "OpusTags" (vendor
// "Tavik", no comments); then one packet per 20 ms frame, pages closed
// after one second of packets, when their segment table is full (255
// lacing values), and after the last packet, which ends the stream. Granule positions count 48 kHz output
// samples including the pre-skip: 960 per packet, and the last packet's
// is exactly pre-skip + 3 × the input samples per channel, so a reader can
// take off the encoder's delay at the front and the padding at the end.
//
// Thread contract: plain functions and a single-owner encoder; any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/compress/ogg_opus.h"  // OpusSampleSink
#include "tavik/compress/ogg_opus_decoder.h"
#include "tavik/compress/opus_format.h"

namespace tavik::compress {

// Granule positions count 48 kHz samples; the stream carries 16 kHz.
inline constexpr std::uint64_t GRANULE_PER_SAMPLE = 3;

// Receives each finished Ogg page (header and body back to back).
using PageSink = std::function<base::IoResult<void>(std::span<const std::uint8_t>)>;

class OggOpusEncoder {
 public:
  // Checks the input (not empty, 16000 Hz) and sets up libopus (VOIP,
  // the nearest supported bitrate, variable bitrate). Errors are of kind
  // Other with the texts "no audio samples to encode", "Opus encoder
  // requires 16000 Hz; got {} Hz", "opus init: {}", "opus bitrate: {}",
  // "opus vbr: {}".
  static base::IoResult<OggOpusEncoder> create(std::span<const std::int16_t> samples, std::uint8_t channels,
                                               std::uint32_t sample_rate, std::uint32_t bitrate_kbps);

  OggOpusEncoder(OggOpusEncoder&&) noexcept;
  OggOpusEncoder& operator=(OggOpusEncoder&&) noexcept;
  ~OggOpusEncoder();

  // Encodes everything and hands each page to the sink. Errors: "ogg head:
  // {}", "ogg tags: {}", "opus encode: {}", "ogg packet: {}" (a sink error
  // is wrapped with the step it happened in).
  base::IoResult<void> write(std::uint32_t serial, const PageSink& sink);

  // The encoder's lookahead at 16 kHz, which is what the stream's
  // pre-skip takes off again.
  std::uint32_t lookahead_samples() const;

 private:
  struct Impl;
  explicit OggOpusEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Decodes a whole stream. Errors (kind Other): "empty opus stream", "not
// an Ogg-Opus stream", "ogg read: {}", "opus decoder: {}", "opus decode:
// {}".
base::IoResult<DecodedOpus> decode_ogg_opus_bytes(std::span<const std::uint8_t> bytes);

// An I/O error of kind Other with the text.
base::IoError codec_error(std::string text);
// "{call}: {libopus's text for the code}".
std::string opus_error(std::string_view call, int code);

}  // namespace tavik::compress
