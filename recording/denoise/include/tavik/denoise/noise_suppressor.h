#pragma once
// The one wrapper of RNNoise, the neural noise suppressor: its built-in
// model at 48 kHz, processing blocks of 480 samples (10 ms) with a
// 960-point window. RNNoise 0.2 computes its features one block ahead of
// the block it puts out, so the output trails the input by two blocks
// (LATENCY_SAMPLES, 20 ms).
//
// Thread contract: one suppressor belongs to one thread at a time; it keeps
// its own history from block to block. Separate suppressors share nothing.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace tavik::denoise {

class NoiseSuppressor {
 public:
  static constexpr std::uint32_t SAMPLE_RATE_HZ = 48000;
  static constexpr std::size_t BLOCK_SAMPLES = 480;
  static constexpr std::size_t FFT_SIZE = 960;
  static constexpr std::size_t LOOKAHEAD_BLOCKS = 1;
  // How far the output trails the input: FFT size − block + lookahead.
  static constexpr std::size_t LATENCY_SAMPLES = FFT_SIZE - BLOCK_SAMPLES + LOOKAHEAD_BLOCKS * BLOCK_SAMPLES;

  // A suppressor with the built-in model; the error says why it could not
  // be made.
  static std::expected<NoiseSuppressor, std::string> create();

  NoiseSuppressor(NoiseSuppressor&&) noexcept;
  NoiseSuppressor& operator=(NoiseSuppressor&&) noexcept;
  ~NoiseSuppressor();

  // Turns one block of BLOCK_SAMPLES floats (full scale ±1.0) into the
  // output block; returns the model's voice probability (0 … 1). Blocks go
  // in signal order. The error is "block must hold 480 samples".
  std::expected<float, std::string> process(std::span<const float> in, std::span<float> out);

 private:
  struct Impl;
  explicit NoiseSuppressor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tavik::denoise
