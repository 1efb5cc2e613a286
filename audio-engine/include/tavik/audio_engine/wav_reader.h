#pragma once
// The WAV reader every part of the program uses to read WAV audio: the
// RIFF/WAVE header with its "fmt " and "data" chunks (other chunks are
// skipped), then the samples one at a time.
//
// Accepted: integer PCM of 8, 16, 24 or 32 bits (8-bit samples are
// unsigned and read with 128 taken off), 32-bit IEEE float, and the
// extensible format carrying either. Headers of other formats still open
// (their length can be counted); reading their samples fails.
//
// The header's sample count is what the "data" chunk declares. A data chunk
// cut short (a copy that stopped, a writer that died) reads up to the bytes
// present: the read past them fails with "unexpected end of file", and
// callers that keep what came before it do so.
//
// Usage:
//   auto reader = audio_engine::open_wav_file(path);          // plain or sealed session audio
//   if (!reader) log(reader.error().to_string());             // "wav <path>: <reason>"
//   const WavFormat& format = reader->format();
//   while (auto sample = reader->next_i16()) {                // WavResult<std::optional<int16_t>>
//     if (!*sample) break;                                    // all declared samples read
//     use(**sample);
//   }                                                         // an error ends the loop: keep or fail
//
// Thread contract: a reader has one owner at a time; it takes no locks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik/base/io_error.h"

namespace tavik::audio_engine {

enum class WavSampleFormat : std::uint8_t { Int, Float };

// What the "fmt " chunk says.
struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  WavSampleFormat sample_format = WavSampleFormat::Int;
  // Bytes one sample of one channel takes in the file (the block size
  // divided by the channels).
  std::uint16_t bytes_per_sample = 0;
  bool operator==(const WavFormat&) const = default;
};

class WavError {
 public:
  enum class Kind : std::uint8_t {
    Io,                    // the I/O error's text; "unexpected end of file" for data cut short
    Format,                // "malformed WAV file: {reason}"
    TooWide,               // "the sample has more bits than the destination type"
    UnfinishedSample,      // "the data ends inside a sample"
    Unsupported,           // "the WAV format of the file is not supported"
    SampleFormatMismatch,  // "the sample format differs from the destination format"
  };

  static WavError io(base::IoError error);
  static WavError format(std::string reason);
  static WavError too_wide() { return WavError(Kind::TooWide); }
  static WavError unfinished_sample() { return WavError(Kind::UnfinishedSample); }
  static WavError unsupported() { return WavError(Kind::Unsupported); }
  static WavError sample_format_mismatch() { return WavError(Kind::SampleFormatMismatch); }

  Kind kind() const { return m_kind; }
  // The reason of a Format error ("" for the others).
  const std::string& reason() const { return m_reason; }
  // The I/O error of an Io error.
  const std::optional<base::IoError>& io_error() const { return m_io; }
  std::string to_string() const;

 private:
  explicit WavError(Kind kind) : m_kind(kind) {}
  Kind m_kind;
  std::string m_reason;
  std::optional<base::IoError> m_io;
};

template <class T>
using WavResult = std::expected<T, WavError>;

// A WAV failure of one file: "wav {path}: {error}".
struct WavFileError {
  std::filesystem::path path;
  WavError error;
  std::string to_string() const;
};

// Where a reader takes its bytes from, front to back.
class WavByteSource {
 public:
  virtual ~WavByteSource() = default;
  // Copies up to buffer.size() bytes; 0 at the end.
  virtual base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// Bytes held by the caller, who keeps them alive while the reader lives.
std::unique_ptr<WavByteSource> wav_memory_source(std::span<const std::uint8_t> bytes);

class WavReader {
 public:
  // Reads the header up to the first byte of the data chunk. Errors:
  // Format for a file that is not a well-formed WAV (no RIFF or WAVE tag,
  // no "fmt " chunk before "data", no "data" chunk, no channels, a block
  // size that does not hold the samples, a data length that is not a whole
  // number of samples or frames), Unsupported for a format code that is
  // neither PCM, float nor extensible, Io for read failures.
  static WavResult<WavReader> open(std::unique_ptr<WavByteSource> source);

  WavReader(WavReader&&) noexcept;
  WavReader& operator=(WavReader&&) noexcept;
  ~WavReader();

  const WavFormat& format() const { return m_format; }
  // Samples (of all channels) the data chunk declares.
  std::uint32_t sample_count() const { return m_sample_count; }
  // Sample frames the data chunk declares (samples per channel).
  std::uint32_t frame_count() const { return m_sample_count / m_format.channels; }
  // Bytes the data chunk declares.
  std::uint32_t data_length() const { return m_data_length; }
  std::uint32_t samples_read() const { return m_samples_read; }

  // The next sample in file order, or nothing once the declared samples
  // are read. Errors: SampleFormatMismatch (a float file read as integers
  // or the reverse), TooWide (next_i16 on samples of more than 16 bits),
  // Unsupported (sample sizes this reader does not decode), Io with
  // "unexpected end of file" when the data ends before a sample,
  // UnfinishedSample when it ends inside one. A failed read leaves the
  // reader at that sample.
  WavResult<std::optional<std::int16_t>> next_i16();
  WavResult<std::optional<std::int32_t>> next_i32();
  WavResult<std::optional<float>> next_f32();

  // Set by open_wav_file for a sealed stream whose writer never finished
  // it: what follows its last whole segment was left out.
  bool unfinished_stream() const { return m_unfinished_stream; }
  void set_unfinished_stream(bool value) { m_unfinished_stream = value; }

 private:
  WavReader() = default;
  WavResult<void> parse_header();
  WavResult<void> parse_format_chunk(std::uint32_t size);
  WavResult<void> read_exact(std::span<std::uint8_t> out);
  WavResult<void> skip(std::uint64_t count);
  // The raw little-endian bytes of the next sample, sign-extended.
  WavResult<std::optional<std::int32_t>> next_raw();

  std::unique_ptr<WavByteSource> m_source;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_buffer_at = 0;
  WavFormat m_format;
  std::uint32_t m_data_length = 0;
  std::uint32_t m_sample_count = 0;
  std::uint32_t m_samples_read = 0;
  bool m_unfinished_stream = false;
  bool m_source_ended = false;
};

// Opens a WAV file as the session file access stores it: a plain file as
// it is, a sealed WAV stream through the 44-byte header its parameters
// make, a sealed stream without parameters as the WAV file it holds.
// Errors carry the path: the file's own (missing, locked content key, not
// a stream, ...) and the reader's.
std::expected<WavReader, WavFileError> open_wav_file(const std::filesystem::path& path);

}  // namespace tavik::audio_engine
