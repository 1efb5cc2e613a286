#pragma once
// The streaming decoder behind every import: FFmpeg demuxes and decodes a
// source (a file or bytes in memory) and hands out mono float blocks at
// the source's rate, with the AAC priming already taken off and the
// iTunSMPB length applied.
//
// Thread contract: one owner; FFmpeg state is private to the object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/audio_import/audio_import.h"
#include "tavik/syncsafe/file.h"

namespace tavik::audio_import {

// Where the encoded bytes come from.
struct ImportSource {
  std::optional<syncsafe::File> file;  // read from its start when set
  std::vector<std::uint8_t> bytes;     // otherwise
};

// FFmpeg's decoding, for every format but Ogg Opus (ogg_opus_import.h),
// which the functions below hand to the app's own reader.
class MonoDecoder {
 public:
  // Probes the container (with the hint), picks the first audio track,
  // checks its codec, rate and channel count and declared length against
  // the limits, and opens its decoder.
  // `max_seconds` is the length limit (lowered only by tests).
  static ImportResult<MonoDecoder> open(ImportSource source, const std::optional<std::string>& format_hint,
                                        std::uint64_t max_seconds = MAX_SOURCE_SECONDS);

  MonoDecoder(MonoDecoder&&) noexcept;
  MonoDecoder& operator=(MonoDecoder&&) noexcept;
  ~MonoDecoder();

  // The track's rate (16000 when it states none).
  std::uint32_t sample_rate() const;

  // Replaces `block` with the next decoded mono samples; false at the end
  // of the stream. Errors: Decode with FFmpeg's text, or when the decoded
  // length passes the limit.
  ImportResult<bool> next(std::vector<float>& block);

 private:
  struct Impl;
  explicit MonoDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// The whole source decoded to mono floats.
ImportResult<DecodedAudio> decode_all(ImportSource source, const std::optional<std::string>& format_hint);

// Decoded and resampled to 16 kHz as it goes, each run of samples handed
// to the sink; the verdict without samples.
ImportResult<ImportedAudio> import_stream(ImportSource source, const std::optional<std::string>& format_hint,
                                          const ImportSink& sink, std::uint64_t max_seconds = MAX_SOURCE_SECONDS);

// Decoded, resampled to 16 kHz as it goes, and judged.
ImportResult<ImportedAudio> import_all(ImportSource source, const std::optional<std::string>& format_hint,
                                       std::uint64_t max_seconds = MAX_SOURCE_SECONDS);

// Decode "the audio is longer than {} hours" (or seconds, for a limit that
// is no whole number of hours).
ImportError too_long_error(std::uint64_t max_seconds);

// The AAC priming (samples dropped at the start) and the true length when
// known, from an iTunSMPB tag's value: its hexadecimal fields, the second
// the priming and the fourth (when not 0) the length. None when the value
// does not read as at least four such fields.
struct Priming {
  std::uint64_t delay = 2112;
  std::optional<std::uint64_t> length;
  bool operator==(const Priming&) const = default;
};
std::optional<Priming> parse_itunsmpb(std::string_view value);

}  // namespace tavik::audio_import
