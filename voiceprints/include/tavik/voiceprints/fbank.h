#pragma once
// Log-mel filter-bank features of 16 kHz speech, as the speaker-embedding
// model reads them: one row per 25 ms frame (400 samples), rows 10 ms (160
// samples) apart, 80 mel-band log energies per row (20 Hz to 8 kHz), each
// band's mean over all rows subtracted. Frames never run past the input:
// L samples give floor((L − 400) / 160) + 1 rows, and fewer than 400 give
// none.
//
// Units: input samples are f32 on the 16-bit scale (full scale about
// ±32768; 16-bit PCM converted without scaling); no gain is applied.
//
// Thread contract: a pure function; any thread, several at once. The FFT
// plan is made once per process under audio_engine's planner lock.

#include <cstddef>
#include <span>
#include <vector>

namespace tavik::voiceprints {

inline constexpr std::size_t FBANK_BANDS = 80;
inline constexpr std::size_t FBANK_FRAME_SAMPLES = 400;
inline constexpr std::size_t FBANK_SHIFT_SAMPLES = 160;

struct FbankMatrix {
  std::size_t rows = 0;
  // rows × 80 values, row-major (a row is a frame, a column a mel band).
  std::vector<float> values;
};

FbankMatrix compute_fbank(std::span<const float> samples);

}  // namespace tavik::voiceprints
