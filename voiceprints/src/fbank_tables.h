#pragma once
// Inside the filter-bank features: the fixed tables and the rows before the
// per-band mean normalisation, for the tests that check them on their own.

#include <cstddef>
#include <span>

#include "tavik/voiceprints/fbank.h"

namespace tavik::voiceprints {

// The povey window's value n of 400.
float povey_window(std::size_t n);

// The weight of FFT bin `bin` (0..256, bin × 31.25 Hz) in mel band `band`.
float mel_weight(std::size_t band, std::size_t bin);

// The log mel energies of every frame, before the mean normalisation.
FbankMatrix log_mel_rows(std::span<const float> samples);

}  // namespace tavik::voiceprints
