#pragma once
// The appending writer of one session file.
//
// Sealed mode writes a sealed stream: the header first, then one segment as
// soon as 16384 plaintext bytes are available, and the final segment when
// finished. Every completed segment is on disk and readable while the file
// grows, so a crash loses less than one segment. The stored layout depends
// only on the total bytes written, not on how they were split into writes.
// Plain mode writes bytes unchanged and, for a WAV, puts the RIFF and data
// sizes into the header at the end.
//
// Dropping a writer without finish() or close_unfinished() closes the
// file and writes nothing more (a sealed stream stays unfinished), wipes
// the buffers and releases its OpenWriterGuard.
//
// Thread contract: one owner; the writer takes no locks. Callers hold the
// session folder's path lock while they create or open the file.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/crypto/secret.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/stream_format.h"
#include "tavik/sealfile/stream_open.h"
#include "tavik/syncsafe/file.h"

namespace tavik::sealfile {

class StreamWriter {
 public:
  // A sealed writer over a file open for writing and positioned at its
  // start; writes the 24-byte header (kind 1 with a WavSpec, else kind 0)
  // before it returns. On an error the file is closed.
  static base::IoResult<StreamWriter> new_sealed(syncsafe::File file, const crypto::Key32& session_key,
                                                 std::span<const std::uint8_t> context,
                                                 const std::optional<WavSpec>& wav_spec);

  // Continues a stream opened with open_stream() from the same file (open
  // for writing): an unfinished stream is first cut after its last complete
  // segment; a finished one keeps its final segment until the next segment
  // is written over it, so a crash before that leaves it intact.
  static base::IoResult<StreamWriter> resume_sealed(OpenedStream opened, syncsafe::File file);

  // A plain writer that continues at the file's current position. With
  // `fix_wav`, finishing writes the RIFF and data sizes for the samples
  // from `data_start` on (`data_len` bytes written so far).
  static StreamWriter new_plain(syncsafe::File file, bool fix_wav, std::uint64_t data_start,
                                std::uint64_t data_len);

  // Continues a plain file: a WAV (data_start, data_len) is cut to
  // data_start + data_len and continued with its sizes fixed at the end;
  // any other file is continued at its end.
  struct WavData {
    std::uint64_t data_start = 0;
    std::uint64_t data_len = 0;
  };
  static base::IoResult<StreamWriter> resume_plain(syncsafe::File file, std::optional<WavData> wav);

  StreamWriter(StreamWriter&&) noexcept;
  StreamWriter& operator=(StreamWriter&&) noexcept;
  ~StreamWriter();

  // Keeps the file's registration as open for appending until the writer
  // ends.
  void set_open_writer_guard(OpenWriterGuard guard) { m_guard.emplace(std::move(guard)); }

  // Appends all bytes (write-all semantics).
  base::IoResult<void> write(std::span<const std::uint8_t> bytes);

  // Seals the pending bytes as the next segment and writes it. On error the
  // pending bytes and the segment count are unchanged; part of the segment
  // may be in the file, where readers treat it as a torn tail.
  base::IoResult<void> flush_segment(bool final);

  // Writes the final segment (also when empty) or fixes the WAV sizes, ends
  // the writer and returns the file for the caller to flush and close. On
  // error the writer ends and the file is closed.
  base::IoResult<syncsafe::File> finish() &&;

  // Ends the writer without a final segment (sealed: readers see the
  // complete segments only) or with best-effort WAV sizes (plain).
  syncsafe::File close_unfinished() &&;

  bool is_sealed() const { return m_sealed.has_value(); }
  // Plaintext bytes accepted so far (sealed) or sample bytes (plain WAV).
  std::uint64_t bytes_written() const;

 private:
  struct Sealed {
    StreamKey stream_key;
    crypto::SecretBytes pending;
    std::uint64_t next_index = 0;
    std::vector<std::uint8_t> segment;
  };
  struct Plain {
    bool fix_wav = false;
    std::uint64_t data_start = 0;
    std::uint64_t data_len = 0;
  };

  StreamWriter() = default;
  base::IoResult<void> write_segment(std::span<const std::uint8_t> plaintext, bool final);
  void end();

  syncsafe::File m_file;
  std::optional<Sealed> m_sealed;
  std::optional<Plain> m_plain;
  std::optional<OpenWriterGuard> m_guard;
};

// Writes the RIFF size (s + n - 8, at offset 4) and the data size (n, at
// s - 4) of a plain WAV, each as u32 little-endian capped at 4294967295,
// then positions the file at s + n.
base::IoResult<void> fix_wav_sizes(syncsafe::File& file, std::uint64_t data_start, std::uint64_t data_len);

}  // namespace tavik::sealfile
