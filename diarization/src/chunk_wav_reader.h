#pragma once
// Reads a whole chunk file for segmentation: plain or sealed, any channel
// count, integer or float samples, as mono samples of full scale 1. Only
// 16 kHz files are read.
//
// Thread contract: one owner; blocking file work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/wav_reader.h"

namespace tavik::diarization {

class ChunkWavReader {
 public:
  // Errors (as text): the WAV reader's own for a file that cannot be
  // opened, that no held key opens or whose header is not WAV; "{path} is
  // {rate} Hz" for a rate other than 16000.
  static std::expected<ChunkWavReader, std::string> open(const std::filesystem::path& path);

  // Sample frames the header declares (its sample count / channels).
  std::uint32_t frames() const { return m_reader.frame_count(); }

  // Replaces `out` with up to `frames` mono samples: each frame's channels
  // averaged, integers scaled by 1 / 2^(bits − 1) (8-bit ones taken as
  // unsigned), floats as stored. A read error or the end of the data ends
  // the read early, and every later read gives nothing.
  void read(std::size_t frames, std::vector<float>& out);

 private:
  explicit ChunkWavReader(audio_engine::WavReader reader);
  std::optional<float> next_sample();

  audio_engine::WavReader m_reader;
  float m_scale = 1.0f;
  bool m_float = false;
  bool m_ended = false;
};

}  // namespace tavik::diarization
