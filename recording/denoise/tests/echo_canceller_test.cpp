// The webrtc-audio-processing wrapper on its own: frame length checks and
// that a canceller passes the near end through when there is no echo.

#include "tavik/denoise/echo_canceller.h"

#include <gtest/gtest.h>
#include <modules/audio_processing/include/audio_processing.h>

#include "tavik/recording/recording_diagnostics.h"

#include <cmath>
#include <vector>

namespace tavik::denoise {
namespace {

// Ten milliseconds at 16 kHz are 160 samples. The cases put one wrong buffer in each place in
// turn, microphone, reference and output, so all three lengths must be checked, and both too short
// and too long is refused.
TEST(EchoCanceller, RefusesFramesThatAreNotTenMilliseconds) {
  auto canceller = EchoCanceller::create();
  ASSERT_TRUE(canceller) << canceller.error();
  std::vector<std::int16_t> ok(160, 0);
  std::vector<std::int16_t> shorter(159, 0);
  std::vector<std::int16_t> longer(320, 0);
  for (const auto& [mic, reference, out, text] :
       {std::tuple{&shorter, &ok, &ok, "invalid frame: expected 160 samples, got 159"},
        std::tuple{&ok, &longer, &ok, "invalid frame: expected 160 samples, got 320"},
        std::tuple{&ok, &ok, &shorter, "invalid frame: expected 160 samples, got 159"}}) {
    auto done = canceller->process(*mic, *reference, *out);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), text);
  }
}

// The library's codes and the texts a failed chunk reports, code for code.
TEST(EchoCanceller, TheLibrarysErrorCodesGiveTheirOwnNames) {
  using webrtc::AudioProcessing;
  const std::string prefix = "audio processing module: WebRTC AudioProcessing error: ";
  EXPECT_EQ(recording::audio_processing_error_text(AudioProcessing::kUnspecifiedError), prefix + "Unspecified error");
  // The text does not always follow the constant's name: this one reads "Initialization failed",
  // and kBadDataLengthError reads "Invalid data length".
  EXPECT_EQ(recording::audio_processing_error_text(AudioProcessing::kCreationFailedError),
            prefix + "Initialization failed");
  EXPECT_EQ(recording::audio_processing_error_text(AudioProcessing::kBadSampleRateError), prefix + "Bad sample rate");
  EXPECT_EQ(recording::audio_processing_error_text(AudioProcessing::kBadDataLengthError),
            prefix + "Invalid data length");
  EXPECT_EQ(recording::audio_processing_error_text(AudioProcessing::kNotEnabledError), prefix + "Feature not enabled");
}

TEST(EchoCanceller, KeepsANearVoiceWhenTheFarEndIsUnrelatedNoiseFarBelowIt) {
  auto canceller = EchoCanceller::create();
  ASSERT_TRUE(canceller) << canceller.error();
  double in_energy = 0;
  double out_energy = 0;
  std::vector<std::int16_t> mic(160);
  std::vector<std::int16_t> far(160);
  std::vector<std::int16_t> out(160);
  unsigned seed = 7;
  for (int frame = 0; frame < 300; ++frame) {
    for (int i = 0; i < 160; ++i) {
      // Time runs on across frames, so the tone has no jump at their edges: frame 1 starts at 160
      // / 16000 = 0.01 s.
      const double t = (frame * 160 + i) / 16000.0;
      mic[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 440 * t));
      seed = seed * 1103515245u + 12345u;
      // Gives -10 to 10, against a tone with a peak of 6000. The remainder is cast to int before
      // 10 is subtracted, as an unsigned value below 10 would wrap around.
      far[i] = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % 21) - 10);
    }
    ASSERT_TRUE(canceller->process(mic, far, out));
    // The first 100 frames, one second, give the canceller time to settle and are not measured;
    // the remaining 200 make up two seconds.
    if (frame >= 100) {
      for (int i = 0; i < 160; ++i) {
        in_energy += static_cast<double>(mic[i]) * mic[i];
        out_energy += static_cast<double>(out[i]) * out[i];
      }
    }
  }
  // Within 1 dB either way, so the output keeps between about 0.79 and 1.26 times the input's
  // power.
  EXPECT_NEAR(10 * std::log10(out_energy / in_energy), 0.0, 1.0);
}

TEST(EchoCanceller, ProcessesInPlace) {
  auto canceller = EchoCanceller::create();
  ASSERT_TRUE(canceller) << canceller.error();
  std::vector<std::int16_t> mic(160, 0);
  const std::vector<std::int16_t> far(160, 0);
  // The same buffer is both microphone and output, so process must accept the two overlapping
  // completely. Silence on both inputs must leave it silent.
  ASSERT_TRUE(canceller->process(mic, far, mic));
  EXPECT_EQ(mic, std::vector<std::int16_t>(160, 0));
}

}  // namespace
}  // namespace tavik::denoise
