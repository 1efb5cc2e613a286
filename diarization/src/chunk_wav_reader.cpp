/*
 * Opens a WAV file, settles once how its samples map to full scale 1, then hands out mono blocks
 * through repeated reads. The reads share the file position, so each call goes on where the last
 * one stopped, and the first failure or end of data stops them for good.
 */
#include "chunk_wav_reader.h"

#include <cmath>

#include "tavik/base/utf8.h"

namespace tavik::diarization {

namespace {

constexpr std::uint32_t SAMPLE_RATE = 16000;

}  // namespace

std::expected<ChunkWavReader, std::string> ChunkWavReader::open(const std::filesystem::path& path) {
  auto reader = audio_engine::open_wav_file(path);
  if (!reader) return std::unexpected(reader.error().to_string());
  const std::uint32_t rate = reader->format().sample_rate;
  // Nothing here resamples, so another rate would distort every time worked out from sample
  // counts.
  if (rate != SAMPLE_RATE) {
    return std::unexpected(base::utf8_lossy(path.native()) + " is " + std::to_string(rate) + " Hz");
  }
  return ChunkWavReader(std::move(*reader));
}

ChunkWavReader::ChunkWavReader(audio_engine::WavReader reader) : m_reader(std::move(reader)) {
  const audio_engine::WavFormat& format = m_reader.format();
  m_float = format.sample_format == audio_engine::WavSampleFormat::Float;
  // 16 bits give 1 / 32768, so -32768 becomes -1.0. Float files and a declared depth of 0 keep the
  // scale of 1.
  if (!m_float && format.bits_per_sample > 0) {
    m_scale = static_cast<float>(1.0 / std::ldexp(1.0, format.bits_per_sample - 1));
  }
}

std::optional<float> ChunkWavReader::next_sample() {
  if (m_float) {
    auto sample = m_reader.next_f32();
    // The outer test catches a read error, the inner one the end of the data; read() treats both
    // alike.
    if (!sample || !*sample) return std::nullopt;
    return **sample;
  }
  auto sample = m_reader.next_i32();
  if (!sample || !*sample) return std::nullopt;
  return static_cast<float>(**sample) * m_scale;
}

void ChunkWavReader::read(std::size_t frames, std::vector<float>& out) {
  out.clear();
  const std::uint16_t channels = m_reader.format().channels;
  while (!m_ended && out.size() < frames) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) {
      const auto sample = next_sample();
      if (!sample) {
        // A frame cut short is dropped with the rest of the file.
        m_ended = true;
        return;
      }
      sum += *sample;
    }
    out.push_back(sum / static_cast<float>(channels));
  }
}

}  // namespace tavik::diarization
