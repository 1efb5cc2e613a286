#include "signal_resampler.h"

#include <soxr.h>

namespace tavik::denoise {

std::expected<std::vector<float>, std::string> resample_signal(std::span<const float> samples,
                                                               std::uint32_t from_rate_hz, std::uint32_t to_rate_hz) {
  if (from_rate_hz == 0 || to_rate_hz == 0) return std::unexpected(std::string("sample rate of 0 Hz"));
  // The product cannot overflow: a signal in memory holds far fewer than
  // 2^32 samples and rates are below 2^32.
  const std::uint64_t length = samples.size();
  const auto out_len = static_cast<std::size_t>((length * to_rate_hz + from_rate_hz - 1) / from_rate_hz);
  std::vector<float> out(out_len, 0.0f);
  if (samples.empty()) return out;

  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the chunk passes already run one chunk per core.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  const soxr_error_t error = soxr_oneshot(from_rate_hz, to_rate_hz, 1, samples.data(), samples.size(), nullptr,
                                          out.data(), out.size(), &done, &io, &quality, &runtime);
  if (error != nullptr) return std::unexpected(std::string(error));
  // soxr may stop a sample short of the rounded-up length; that sample
  // stays zero.
  return out;
}

}  // namespace tavik::denoise
