#pragma once
// Positioned reading of a session file's content, sealed or plain.
//
// Sealed mode keeps two segments' plaintext at most (the final one and the
// last one read), both wiped when replaced or released. Plain mode reads through a read-ahead
// window of up to 65536 bytes, starting at `base_offset` (the first sample
// byte of a plain WAV, else 0).
//
// Thread contract: one owner at a time; no locks are taken. A reader may
// open a file whose writer is still appending: it sees the segments that
// were complete when it opened.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/crypto/secret.h"
#include "tavik/sealfile/seal_error.h"
#include "tavik/sealfile/stream_format.h"
#include "tavik/sealfile/stream_open.h"
#include "tavik/syncsafe/file.h"

namespace tavik::sealfile {

class StreamReader {
 public:
  // A sealed-mode reader over a file and a stream opened from it.
  static StreamReader sealed(syncsafe::File file, OpenedStream opened);
  // A sealed-mode reader over stored bytes in memory; the bytes must outlive
  // the reader.
  static StreamReader sealed_in_memory(std::span<const std::uint8_t> stored, OpenedStream opened);
  // A plain-mode reader: content position 0 is file offset `base_offset`.
  static StreamReader plain(syncsafe::File file, std::uint64_t base_offset, std::uint64_t length,
                            std::optional<WavSpec> wav_spec);

  StreamReader(StreamReader&&) noexcept;
  StreamReader& operator=(StreamReader&&) noexcept;
  ~StreamReader();

  // Copies up to buffer.size() bytes from the position and advances it;
  // 0 at the end. A read from a segment's start into a buffer of at least
  // 16384 bytes opens the whole non-final segments that fit (up to 16, read
  // from a file at once) straight into the buffer; any other read stays
  // within one segment. A non-final segment that does not authenticate is an
  // invalid-data error "sealed segment did not authenticate" (after whole
  // segments that did, the read returns those and the next read fails); a
  // failed read leaves the position (and a sealed reader's cached segment)
  // unchanged.
  base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer);
  // Reads until the buffer is full or the content ends; returns the count.
  base::IoResult<std::size_t> read_full(std::span<std::uint8_t> buffer);

  std::uint64_t length() const { return m_length; }
  std::uint64_t position() const { return m_position; }
  // Moves the position; reading at or past the length gives 0.
  void set_position(std::uint64_t position) { m_position = position; }
  const std::optional<WavSpec>& wav_spec() const { return m_wav_spec; }
  bool is_sealed() const { return m_sealed.has_value(); }
  // A sealed stream without its final segment (its writer never finished
  // it): what followed the last whole segment, if anything, is left out.
  bool is_unfinished() const { return m_sealed && !m_sealed->final_plaintext; }

 private:
  struct Sealed {
    StreamKey stream_key;
    std::optional<crypto::SecretBytes> final_plaintext;
    std::uint64_t final_index = 0;
    std::optional<std::uint64_t> cached_index;
    crypto::SecretBytes cached_plaintext;
    crypto::SecretBytes scratch_plaintext;
    std::vector<std::uint8_t> stored;
  };
  struct Plain {
    std::uint64_t base_offset = 0;
    std::uint64_t window_start = 0;
    std::vector<std::uint8_t> window;
  };

  StreamReader() = default;
  // The stored bytes of `count` non-final segments from `index`: a view of
  // the memory, or read from the file into the stored buffer.
  base::IoResult<std::span<const std::uint8_t>> stored_segments(std::uint64_t index, std::size_t count);
  // Opens whole segments from `index` straight into the caller's buffer.
  base::IoResult<std::size_t> read_whole_segments(std::uint64_t index, std::span<std::uint8_t> buffer);
  base::IoResult<std::size_t> read_sealed(std::span<std::uint8_t> buffer);
  base::IoResult<std::size_t> read_plain(std::span<std::uint8_t> buffer);

  syncsafe::File m_file;
  std::span<const std::uint8_t> m_memory;
  std::optional<Sealed> m_sealed;
  std::optional<Plain> m_plain;
  std::uint64_t m_length = 0;
  std::uint64_t m_position = 0;
  std::optional<WavSpec> m_wav_spec;
};

// A sealed-mode reader at position 0; on failure the file is closed.
SealResult<StreamReader> open_stream_reader(syncsafe::File file, const crypto::Key32& session_key,
                                            std::span<const std::uint8_t> context);

// The same with candidate keys: the first key that opens the first segment,
// else the first with which the stream opens at all. No keys: Auth.
SealResult<StreamReader> open_stream_reader_with_keys(syncsafe::File file,
                                                      std::span<const crypto::Key32> candidate_keys,
                                                      std::span<const std::uint8_t> context);

// A zero-length reader that carries a kind-1 header's WavSpec, for a WAV
// stream whose writer has not completed its first segment (a file of 25 to
// 16435 bytes) and that no key opens. Nothing is ever decrypted through it.
// Any error, a kind-0 header or another size gives nothing.
std::optional<StreamReader> empty_wav_stream_reader(syncsafe::File file);

// Exactly `count` stored bytes of segment `index` (at 24 + index * 16412).
base::IoResult<std::vector<std::uint8_t>> read_stored_segment(syncsafe::File& file, std::uint64_t index,
                                                              std::size_t count);

struct WavDataLocation {
  WavSpec wav_spec;
  std::uint64_t data_offset = 0;
  std::uint64_t data_length = 0;
  bool operator==(const WavDataLocation&) const = default;
};

// Where the samples of a plain WAV file lie: nothing when the file is not a
// WAV ("RIFF"/"WAVE", a "fmt " chunk of at least 16 bytes before "data");
// a declared data size beyond the file is cut to the bytes present.
base::IoResult<std::optional<WavDataLocation>> locate_wav_data(syncsafe::File& file);

}  // namespace tavik::sealfile
