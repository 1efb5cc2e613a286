/*
 * Reads WAV files into mono samples and writes mono 16-bit WAV files under a temporary name first.
 * The readers share one loop that keeps what came before a damaged tail, then average the channels
 * of each frame; 16-bit integer input stays in integers, other formats pass through float. The
 * writers share one path that creates the file under a lock, streams the samples in blocks, syncs
 * and closes. After that, write_wav_file renames onto the target under the target's lock and
 * flushes the folder, while write_wav_file_as leaves the finished temporary in place for its
 * caller.
 */
#include "tavik/transcript/wav_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "tavik/base/log.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/writer_temporary.h"

namespace tavik::transcript {
namespace {

constexpr const char* LOG_TARGET = "transcript::wav_io";
// At two bytes a sample a block is 65536 bytes. 70000 samples go out as blocks of 32768, 32768 and
// 4464.
constexpr std::size_t WRITE_BLOCK_SAMPLES = 32768;

// Reads samples with `next` until the declared count is read. An error
// after the first sample keeps what came before it, with one warning; an
// error before it is the read's error.
template <typename T, typename Next, typename Convert>
WavIoResult<std::vector<T>> read_tolerant(audio_engine::WavReader& reader, const std::filesystem::path& path, Next next,
                                          Convert convert) {
  std::vector<T> samples;
  // This sets capacity only; the size of the result is the number of samples really read, which is
  // smaller for a cut file.
  samples.reserve(reader.sample_count());
  while (true) {
    auto sample = next(reader);
    if (!sample) {
      if (samples.empty()) return std::unexpected(WavIoError{path, std::move(sample).error()});
      TAVIK_LOG_WARN(LOG_TARGET, "wav {}: truncated tail ({}); kept {} samples", path.string(),
                     sample.error().to_string(), samples.size());
      break;
    }
    // An empty inner value is the regular end, so a file with no samples gives an empty vector and
    // no error.
    if (!*sample) break;
    samples.push_back(convert(**sample));
  }
  return samples;
}

// The mean of each frame of `channels` samples, the last frame over what
// it has; `mean` divides a frame's sum by its sample count.
template <typename T, typename Sum, typename Mean>
std::vector<T> downmix(std::span<const T> samples, std::uint16_t channels, Mean mean) {
  // One channel needs no averaging. A count of zero also leaves here, since it would be a divisor
  // below and a loop step that never advances.
  if (channels < 2) return std::vector<T>(samples.begin(), samples.end());
  std::vector<T> out;
  // Rounded up to make room for a partial last frame: 5 samples in 2 channels give (5 + 1) / 2 = 3
  // frames.
  out.reserve((samples.size() + channels - 1) / channels);
  for (std::size_t frame = 0; frame < samples.size(); frame += channels) {
    // With 5 samples in 2 channels the last frame starts at 4 and has count 1, so its lone sample
    // is kept whole instead of being halved.
    const std::size_t count = std::min<std::size_t>(channels, samples.size() - frame);
    // Sum must be wider than a 16-bit T. With int32_t even 65535 channels at -32768 add up to
    // -2147450880, which still fits.
    Sum sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += samples[frame + i];
    out.push_back(mean(sum, count));
  }
  return out;
}

std::int16_t float_to_i16(float x) {
  // 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 scales to 32768, one above the largest
  // value. The clamp has to come before the cast, because casting an out-of-range float is
  // undefined.
  const float scaled = std::round(x * 32768.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Callers pass the target, so a failure on the temporary file is still reported under the name
// that was asked for.
WavIoError write_error(const std::filesystem::path& target, base::IoError error) {
  return WavIoError{target, audio_engine::WavError::io(std::move(error))};
}

// Flushes the folder, so that a power cut after the rename keeps it.
void sync_parent_dir(const std::filesystem::path& path) {
  // A bare file name such as "a.wav" has an empty parent path, which cannot be opened; its folder
  // is the current one.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The flush is best effort: the file already has its final name, so a failure here does not turn
  // the write into an error.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

base::IoResult<void> write_samples(sealfile::StreamWriter& writer, std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> block;
  block.reserve(WRITE_BLOCK_SAMPLES * 2);
  for (std::size_t from = 0; from < samples.size(); from += WRITE_BLOCK_SAMPLES) {
    const std::size_t count = std::min(WRITE_BLOCK_SAMPLES, samples.size() - from);
    block.clear();
    for (std::size_t i = 0; i < count; ++i) {
      // The detour through unsigned keeps the bit pattern: -2 becomes 0xFFFE and is stored as FE
      // FF, low byte first as WAV requires.
      const auto value = static_cast<std::uint16_t>(samples[from + i]);
      block.push_back(static_cast<std::uint8_t>(value & 0xFF));
      block.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    if (auto written = writer.write(block); !written) return written;
  }
  return {};
}

// Everything but the rename: the complete file under its temporary name.
base::IoResult<void> write_temporary(const std::filesystem::path& temp, const std::filesystem::path& target,
                                     std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  // The optional lets the writer outlive the block below, so the lock covers only the creation and
  // not the long sample writing.
  std::optional<sealfile::StreamWriter> writer;
  {
    const auto lock = sealfile::lock_session_file(temp);
    auto created = sealfile::create_session_audio_file(temp, target, sealfile::WavSpec{sample_rate, 1, 16});
    if (!created) return std::unexpected(std::move(created).error());
    writer.emplace(std::move(created).value());
  }
  if (auto written = write_samples(*writer, samples); !written) return written;
  // Finishing consumes the writer and hands back the file. Syncing needs that file still open, and
  // both steps precede any rename, so the final name does not appear before the content is
  // flushed.
  auto file = std::move(*writer).finish();
  if (!file) return std::unexpected(std::move(file).error());
  if (auto synced = file->sync(); !synced) return synced;
  return file->close();
}

}  // namespace

WavIoResult<std::vector<float>> read_samples_f32_tolerant(audio_engine::WavReader& reader,
                                                          const std::filesystem::path& path) {
  const audio_engine::WavFormat format = reader.format();
  if (format.sample_format == audio_engine::WavSampleFormat::Float) {
    return read_tolerant<float>(
        reader, path, [](audio_engine::WavReader& r) { return r.next_f32(); }, [](float x) { return x; });
  }
  // The factor is 2^-(bits - 1): 1/32768 for 16 bits, so -32768 maps to -1.0 and 32767 to just
  // under 1.0. The result is still interleaved; mixing down is the caller's step.
  const float scale = std::ldexp(1.0f, -(static_cast<int>(format.bits_per_sample) - 1));
  return read_tolerant<float>(
      reader, path, [](audio_engine::WavReader& r) { return r.next_i32(); },
      [scale](std::int32_t x) { return static_cast<float>(x) * scale; });
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  return downmix<float, float>(samples, channels,
                               [](float sum, std::size_t count) { return sum / static_cast<float>(count); });
}

WavIoResult<WavAudioF32> read_wav_mono_f32(const std::filesystem::path& path) {
  auto reader = audio_engine::open_wav_file(path);
  if (!reader) return std::unexpected(std::move(reader).error());
  auto samples = read_samples_f32_tolerant(*reader, path);
  if (!samples) return std::unexpected(std::move(samples).error());
  return WavAudioF32{downmix_to_mono(*samples, reader->format().channels), reader->format().sample_rate};
}

WavIoResult<WavAudio> read_wav_tolerant(const std::filesystem::path& path) {
  auto reader = audio_engine::open_wav_file(path);
  if (!reader) return std::unexpected(std::move(reader).error());
  const audio_engine::WavFormat format = reader->format();
  WavAudio audio;
  audio.sample_rate = format.sample_rate;
  // This path avoids float, so a mono 16-bit file comes back with exactly the samples it holds.
  if (format.sample_format == audio_engine::WavSampleFormat::Int && format.bits_per_sample == 16) {
    auto samples = read_tolerant<std::int16_t>(
        *reader, path, [](audio_engine::WavReader& r) { return r.next_i16(); }, [](std::int16_t x) { return x; });
    if (!samples) return std::unexpected(std::move(samples).error());
    audio.samples = downmix<std::int16_t, std::int32_t>(*samples, format.channels, [](std::int32_t sum, std::size_t n) {
      // Integer division drops the fraction towards zero: 3 and 4 give 3, -3 and -4 give -3. A
      // mean of 16-bit values always fits 16 bits.
      return static_cast<std::int16_t>(sum / static_cast<std::int32_t>(n));
    });
    return audio;
  }
  auto samples = read_samples_f32_tolerant(*reader, path);
  if (!samples) return std::unexpected(std::move(samples).error());
  // Mixing happens before the conversion to 16 bits, so each output sample is rounded to an
  // integer once.
  const std::vector<float> mono = downmix_to_mono(*samples, format.channels);
  audio.samples.reserve(mono.size());
  for (const float x : mono) audio.samples.push_back(float_to_i16(x));
  return audio;
}

// The path stays separate, and the detailed error survives only as text under the general io_error
// code.
std::pair<std::filesystem::path, base::IoError> wav_error_to_io(const WavIoError& error) {
  return {error.path, base::IoError::custom(std::errc::io_error, error.error.to_string())};
}

WavIoResult<void> write_wav_file(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                                 std::uint32_t sample_rate) {
  syncsafe::WriterTemporary held(path);
  const std::filesystem::path& temp = held.path();
  auto written = write_temporary(temp, path, samples, sample_rate);
  if (written) {
    // The target's lock is taken after the samples are written and is held just for the rename.
    const auto lock = sealfile::lock_session_file(path);
    written = held.place([&] { return syncsafe::syncsafe_rename(temp, path); });
  }
  // Reached by a failed write and by a failed rename alike. The removal's own error is dropped so
  // that the caller sees the first one.
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(write_error(path, std::move(written).error()));
  }
  sync_parent_dir(path);
  return {};
}

// On success the complete file stays at `temp` and the rename is left to the caller; on failure
// `temp` is removed and the error names `target`.
WavIoResult<void> write_wav_file_as(const std::filesystem::path& temp, const std::filesystem::path& target,
                                    std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  if (auto written = write_temporary(temp, target, samples, sample_rate); !written) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(write_error(target, std::move(written).error()));
  }
  return {};
}

}  // namespace tavik::transcript
