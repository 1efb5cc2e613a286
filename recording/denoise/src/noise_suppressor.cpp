/*
 * Wraps one RNNoise state that suppresses noise block by block. RNNoise carries its state from one
 * block to the next, so a signal's blocks must go through one object in order.
 */
#include "tavik/denoise/noise_suppressor.h"

#include <array>

#include <rnnoise.h>

namespace tavik::denoise {
namespace {

// RNNoise works on samples scaled like 16-bit integers.
constexpr float INT16_SCALE = 32768.0f;

// The state comes from the C library, so it has to be returned through rnnoise_destroy and not
// through delete.
struct StateDeleter {
  void operator()(DenoiseState* state) const { rnnoise_destroy(state); }
};

}  // namespace

struct NoiseSuppressor::Impl {
  std::unique_ptr<DenoiseState, StateDeleter> state;
  std::array<float, BLOCK_SAMPLES> in{};
  std::array<float, BLOCK_SAMPLES> out{};
};

std::expected<NoiseSuppressor, std::string> NoiseSuppressor::create() {
  // The buffers have a size fixed at compile time, and the library reads and writes its own frame
  // size without checking. A mismatch is therefore refused here.
  if (rnnoise_get_frame_size() != static_cast<int>(BLOCK_SAMPLES)) {
    return std::unexpected("the RNNoise library works on blocks of " + std::to_string(rnnoise_get_frame_size()) +
                           " samples, not " + std::to_string(BLOCK_SAMPLES));
  }
  auto impl = std::make_unique<Impl>();
  // A null model selects the one built into the library.
  impl->state.reset(rnnoise_create(nullptr));
  if (!impl->state) return std::unexpected(std::string("RNNoise could not create its state"));
  return NoiseSuppressor(std::move(impl));
}

NoiseSuppressor::NoiseSuppressor(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
NoiseSuppressor::NoiseSuppressor(NoiseSuppressor&&) noexcept = default;
NoiseSuppressor& NoiseSuppressor::operator=(NoiseSuppressor&&) noexcept = default;
NoiseSuppressor::~NoiseSuppressor() = default;

// Returns RNNoise's voice probability for the block, between 0 and 1; the cleaned samples go to
// out. A wrong size leaves the state unchanged.
std::expected<float, std::string> NoiseSuppressor::process(std::span<const float> in, std::span<float> out) {
  if (in.size() != BLOCK_SAMPLES || out.size() != BLOCK_SAMPLES) {
    return std::unexpected(std::string("block must hold 480 samples"));
  }
  Impl& impl = *m_impl;
  for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) impl.in[i] = in[i] * INT16_SCALE;
  const float voice = rnnoise_process_frame(impl.state.get(), impl.out.data(), impl.in.data());
  for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) out[i] = impl.out[i] / INT16_SCALE;
  return voice;
}

}  // namespace tavik::denoise
