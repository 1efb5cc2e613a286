/*
 * Cancels echo one fixed-size mono frame at a time with WebRTC's audio processing module. create
 * builds and configures the module; process then takes a microphone frame with the reference frame
 * that belongs to it. The module adapts its filters from frame to frame, so a track's frames must
 * go through one object in order.
 */
#include "tavik/denoise/echo_canceller.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <modules/audio_processing/include/audio_processing.h>

#include "tavik/recording/recording_diagnostics.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tavik::denoise {
namespace {

webrtc::AudioProcessing::Config canceller_config() {
  webrtc::AudioProcessing::Config config;
  config.pipeline.maximum_internal_processing_rate = 48000;
  config.pipeline.multi_channel_render = false;
  config.pipeline.multi_channel_capture = false;
  // The high-pass filter and the echo canceller are the two stages switched on. The gain and noise
  // stages below stay off, so this step does not change levels or suppress steady noise by them.
  config.high_pass_filter.enabled = true;
  config.high_pass_filter.apply_in_full_band = true;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = false;
  config.echo_canceller.export_linear_aec_output = false;
  config.echo_canceller.enforce_high_pass_filtering = false;
  config.noise_suppression.enabled = false;
  config.transient_suppression.enabled = false;
  config.pre_amplifier.enabled = false;
  config.gain_controller1.enabled = false;
  config.gain_controller2.enabled = false;
  config.voice_detection.enabled = false;
  config.residual_echo_detector.enabled = false;
  config.level_estimation.enabled = false;
  return config;
}

// Flushes denormals to zero for the life of the object and restores the
// thread's floating-point control word afterwards. AEC3's filters decay
// towards zero during silence, and denormal arithmetic there is very slow.
class DenormalsFlushed {
 public:
  DenormalsFlushed() {
#if defined(__SSE__)
    m_saved = _mm_getcsr();
    // OR-ing the two bits in leaves the rounding mode and exception masks as they were.
    _mm_setcsr(m_saved | 0x8040u);  // flush-to-zero and denormals-are-zero
#endif
  }
  ~DenormalsFlushed() {
#if defined(__SSE__)
    _mm_setcsr(m_saved);
#endif
  }
  DenormalsFlushed(const DenormalsFlushed&) = delete;
  DenormalsFlushed& operator=(const DenormalsFlushed&) = delete;

 private:
  unsigned m_saved = 0;
};

// Multiplying by 32768 mirrors the division in process, so a sample the module leaves alone comes
// back exactly. 1.0 would give 32768 and is clamped to 32767. NaN passes through clamp and is
// replaced before the integer conversion, which would be undefined for it.
std::int16_t float_frame_to_i16(float x) {
  const float scaled = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(std::trunc(scaled));
}

}  // namespace

// One stream format serves both directions, input and output. The buffers live here so that
// process allocates nothing of its own for a frame.
struct EchoCanceller::Impl {
  rtc::scoped_refptr<webrtc::AudioProcessing> apm;
  webrtc::StreamConfig stream{static_cast<int>(SAMPLE_RATE_HZ), 1};
  std::array<float, FRAME_SAMPLES> near{};
  std::array<float, FRAME_SAMPLES> far{};
};

std::expected<EchoCanceller, std::string> EchoCanceller::create() {
  auto impl = std::make_unique<Impl>();
  webrtc::AudioProcessing* raw = webrtc::AudioProcessingBuilder().Create();
  if (raw == nullptr) return std::unexpected(recording::audio_processing_error_text(webrtc::AudioProcessing::kCreationFailedError));
  impl->apm = rtc::scoped_refptr<webrtc::AudioProcessing>(raw);
  impl->apm->ApplyConfig(canceller_config());
  // The four entries are the capture input and output and the reverse input and output, in that
  // order.
  const webrtc::ProcessingConfig processing{{impl->stream, impl->stream, impl->stream, impl->stream}};
  if (const int rc = impl->apm->Initialize(processing); rc != webrtc::AudioProcessing::kNoError) {
    return std::unexpected(recording::audio_processing_error_text(rc));
  }
  return EchoCanceller(std::move(impl));
}

// The object owns its state through m_impl, and a moved-from canceller holds null. Calling process
// or statistics on it would dereference that null.
EchoCanceller::EchoCanceller(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
EchoCanceller::EchoCanceller(EchoCanceller&&) noexcept = default;
EchoCanceller& EchoCanceller::operator=(EchoCanceller&&) noexcept = default;
EchoCanceller::~EchoCanceller() = default;

std::expected<void, std::string> EchoCanceller::process(std::span<const std::int16_t> mic,
                                                        std::span<const std::int16_t> reference,
                                                        std::span<std::int16_t> out) {
  // All three spans must hold exactly FRAME_SAMPLES. A wrong size is refused before the module
  // sees anything, so its state stays as it was.
  for (const std::size_t got : {mic.size(), reference.size(), out.size()}) {
    if (got != FRAME_SAMPLES) return std::unexpected(recording::invalid_frame_text(FRAME_SAMPLES, got));
  }
  Impl& impl = *m_impl;
  // Both inputs are copied in full before out is written, so out may be the same memory as mic.
  for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) {
    impl.far[i] = static_cast<float>(reference[i]) / 32768.0f;
    impl.near[i] = static_cast<float>(mic[i]) / 32768.0f;
  }
  float* far_channels[] = {impl.far.data()};
  float* near_channels[] = {impl.near.data()};
  {
    const DenormalsFlushed flushed;
    // The reference goes in before the microphone frame, because the canceller must know the
    // far-end sound before it can find its echo. The far-end output overwrites the far buffer and
    // is not read again.
    if (const int rc = impl.apm->ProcessReverseStream(far_channels, impl.stream, impl.stream, far_channels);
        rc != webrtc::AudioProcessing::kNoError) {
      return std::unexpected(recording::audio_processing_error_text(rc));
    }
    if (const int rc = impl.apm->ProcessStream(near_channels, impl.stream, impl.stream, near_channels);
        rc != webrtc::AudioProcessing::kNoError) {
      return std::unexpected(recording::audio_processing_error_text(rc));
    }
  }
  // Reached on success alone; after an error out is untouched.
  for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) out[i] = float_frame_to_i16(impl.near[i]);
  return {};
}

EchoCancellerStats EchoCanceller::statistics() const {
  const webrtc::AudioProcessingStats stats = m_impl->apm->GetStatistics();
  EchoCancellerStats out;
  // The module reports a value once it has one. Until then the field keeps the default from
  // EchoCancellerStats.
  if (stats.delay_ms) out.delay_ms = *stats.delay_ms;
  if (stats.echo_return_loss) out.echo_return_loss_db = *stats.echo_return_loss;
  if (stats.echo_return_loss_enhancement) out.echo_return_loss_enhancement_db = *stats.echo_return_loss_enhancement;
  if (stats.residual_echo_likelihood) out.residual_echo_likelihood = *stats.residual_echo_likelihood;
  return out;
}

}  // namespace tavik::denoise
