#pragma once
// Audio files from elsewhere (a meeting recorded by another program, phone
// recordings) turned into the 16 kHz mono 16-bit form of every session
// track, with a verdict on whether the source sounds usable.
//
// Reads WAV (PCM, A-law, μ-law), MP4/M4A with AAC or ALAC, raw AAC in ADTS
// framing, MP3 (layer 3), FLAC (native or in Ogg), Ogg Vorbis and Ogg
// Opus (the app's own audio export among them). Any other container or
// codec, Opus outside Ogg included, is refused as a Decode error with the
// decoder's text. Ogg Opus, known by its first page whatever the file's
// name, goes through the app's own libopus reader of meeting.opus (1 or 2
// channels), which takes off the stated pre-skip and end padding and gives
// 16 kHz; everything else through FFmpeg. AAC loses its encoder priming
// (2112 samples unless an iTunSMPB tag says otherwise, which may also give
// the true length); other codecs keep every decoded sample. Corrupt packets
// inside a readable FFmpeg stream are skipped; a damaged Opus packet ends
// the import with the reader's error.
//
// Safety limits: a source above 384 kHz, with more than 64 channels, or
// longer than 8 hours (declared or as it decodes) is refused as a Decode
// error before it can fill the memory, and so is an Ogg Opus stream that
// decodes more than a minute of audio no granule position vouches for. decode_audio_file and
// decode_audio_bytes decode and resample as they go, holding only the
// 16 kHz result; stream_audio_file holds not even that; decode_file_to_mono
// holds the whole source at its own rate as floats.
//
// Thread contract: blocking work for a worker thread, never the UI thread
// or an async worker; calls share nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik/audio_import/import_types.h"

namespace tavik::audio_import {

inline constexpr std::uint32_t MAX_SOURCE_RATE_HZ = 384000;
inline constexpr std::uint32_t MAX_SOURCE_CHANNELS = 64;
inline constexpr std::uint64_t MAX_SOURCE_SECONDS = 8 * 3600;

template <class T>
using ImportResult = std::expected<T, ImportError>;

// Decodes and resamples a file, judged for quality.
ImportResult<ImportedAudio> decode_audio_file(const std::filesystem::path& path);

// The same for a file held in memory (consumed); the hint is its
// extension, which helps the container probe.
ImportResult<ImportedAudio> decode_audio_bytes(std::vector<std::uint8_t> bytes,
                                               const std::optional<std::string>& format_hint);

// Receives the 16 kHz samples of a streamed import, in order, a run at a
// time; an error ends the import with that error.
using ImportSink = std::function<ImportResult<void>(std::span<const std::int16_t> samples)>;

// Decodes and resamples a file as decode_audio_file does, but hands the 16
// kHz samples to the sink as they come instead of keeping them, so a long
// recording is never held in memory. The result carries the verdict and
// length; its samples stay empty.
ImportResult<ImportedAudio> stream_audio_file(const std::filesystem::path& path, const ImportSink& sink);

// The file decoded to mono at its own rate. Opening is retried on passing
// errors; the extension is the format hint.
ImportResult<DecodedAudio> decode_file_to_mono(const std::filesystem::path& path);

// The same for bytes in memory.
ImportResult<DecodedAudio> decode_bytes_to_mono(std::vector<std::uint8_t> bytes,
                                                const std::optional<std::string>& format_hint);

// Resamples to 16 kHz (a 16 kHz source keeps its exact length; other
// rates end with the converter's flush padding) and judges the result.
ImportedAudio to_imported_audio(const DecodedAudio& audio);

// The file name's extension as a format hint: the text after the last "."
// unless that dot starts the name; none when there is none or it is not
// UTF-8.
std::optional<std::string> format_hint_of(const std::filesystem::path& path);

// The verdict on 16 kHz samples from a source of `source_rate` Hz: fills
// quality_ok, quality_note and duration_secs.
void judge_quality(ImportedAudio& audio, std::uint32_t source_rate);

// The same verdict gathered run by run, for samples that are not kept.
class QualityMeter {
 public:
  void add(std::span<const std::int16_t> samples);
  // Fills quality_ok, quality_note and duration_secs of `audio`.
  void judge(ImportedAudio& audio, std::uint32_t source_rate) const;

 private:
  double m_squares = 0;
  std::uint64_t m_clipped = 0;
  std::uint64_t m_count = 0;
};

}  // namespace tavik::audio_import
