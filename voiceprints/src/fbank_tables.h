#pragma once
// The fixed tables of the filter-bank features (window, mel filters, FFT
// plan), built once per process, and the rows before the per-band mean
// normalisation, which the tests check on their own.

#include <fftw3.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "tavik/voiceprints/fbank.h"

namespace tavik::voiceprints {

inline constexpr std::size_t FFT_SIZE = 512;
inline constexpr std::size_t FFT_BINS = FFT_SIZE / 2 + 1;

// The non-zero weights of one triangular mel filter, from bin `first` on.
struct MelFilter {
  std::size_t first = 0;
  std::vector<float> weights;
};

struct FbankTables {
  std::array<float, FBANK_FRAME_SAMPLES> window{};
  std::vector<MelFilter> filters;  // 80
  // A 512-point real forward plan. Executing it on other (equally aligned)
  // buffers is thread-safe and gives the same bits.
  fftwf_plan plan = nullptr;
};

const FbankTables& fbank_tables();

// The povey window's value n of 400.
float povey_window(std::size_t n);

// The weight of FFT bin `bin` (0..256, bin × 31.25 Hz) in mel band `band`.
float mel_weight(std::size_t band, std::size_t bin);

// The log mel energies of every frame, before the mean normalisation.
FbankMatrix log_mel_rows(std::span<const float> samples);

}  // namespace tavik::voiceprints
