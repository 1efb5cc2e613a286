#pragma once
// The one wrapper of webrtc-audio-processing's echo canceller (AEC3), used
// by the offline per-chunk pass and by the live echo canceller alike so
// that both cancel with the same configuration: 16 kHz mono in 10 ms
// frames, maximum internal rate 48 kHz, the high-pass filter on in full
// band, the echo canceller on (not the mobile one, no linear output, no
// forced high-pass), and every other processor (noise suppression,
// transient suppression, pre-amplifier, both gain controllers, the echo
// detector, level and voice reports) off. No stream delay hint is given:
// AEC3 finds the echo path delay itself.
//
// Thread contract: one canceller belongs to one thread at a time; separate
// cancellers share nothing and may run on different threads at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tavik::denoise {

// What the canceller reports about its own state; each value may be absent
// until the canceller has seen enough audio.
struct EchoCancellerStats {
  std::optional<std::int32_t> delay_ms;
  std::optional<double> echo_return_loss_db;
  std::optional<double> echo_return_loss_enhancement_db;
  std::optional<double> residual_echo_likelihood;
};

class EchoCanceller {
 public:
  static constexpr std::uint32_t SAMPLE_RATE_HZ = 16000;
  static constexpr std::size_t FRAME_SAMPLES = 160;  // 10 ms

  // A fresh canceller; the error is the library's text.
  static std::expected<EchoCanceller, std::string> create();

  EchoCanceller(EchoCanceller&&) noexcept;
  EchoCanceller& operator=(EchoCanceller&&) noexcept;
  ~EchoCanceller();

  // Cancels one frame: `reference` (what the speakers played) goes in as
  // the far end first, then `mic` as the near end; the result goes to
  // `out`, which may be `mic` itself. Samples go in as sample / 32768 and
  // come back multiplied by 32768, clamped and truncated toward zero.
  // Denormal floats are flushed to zero while the frame runs and the
  // thread's previous floating-point mode is put back afterwards. All
  // three spans must hold exactly FRAME_SAMPLES samples ("number of
  // samples doesn't match expectation" otherwise); other errors carry the
  // library's text.
  std::expected<void, std::string> process(std::span<const std::int16_t> mic, std::span<const std::int16_t> reference,
                                           std::span<std::int16_t> out);

  EchoCancellerStats statistics() const;

 private:
  struct Impl;
  explicit EchoCanceller(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tavik::denoise
