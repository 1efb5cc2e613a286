#pragma once
// Reading a session file at any position, whether it is a sealed stream or
// plain, without decrypting more than the segments read; and a WAV view of
// it that shows a sealed WAV stream (which stores samples only) as an
// ordinary WAV file with a 44-byte header.
//
// Thread contract: a reader has one owner at a time and takes no locks;
// any number of readers and one appending writer may use a file together.
// A reader sees the whole segments present when it opened.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "tavik/base/io_error.h"
#include "tavik/sealfile/seal_error.h"
#include "tavik/sealfile/stream_reader.h"
#include "tavik/syncsafe/file.h"

namespace tavik::sealfile {

using SessionFileReader = StreamReader;

// A reader of the file's content: a sealed stream's plaintext, a plain
// WAV's sample data (with its format), or any other plain file's bytes.
// Errors: the file system's; invalid data "not a stream: {path}" for a
// sealed line file; invalid data "sealed file outside a session: {path}"
// for a sealed stream in no session folder; the mapped key errors. A WAV
// stream whose first segment is not yet complete opens empty (with its
// format) while its folder is pinned or every content key is held.
base::IoResult<SessionFileReader> open_session_file_reader(const std::filesystem::path& path);

// A sealed stream of a session folder opened with the folder's keys in
// their usual order, on a duplicate of the file handle.
SealResult<StreamReader> open_folder_stream(const std::filesystem::path& folder, const syncsafe::File& file,
                                            std::span<const std::uint8_t> context);

// The 44-byte PCM header of a WAV holding `data_length` sample bytes.
std::array<std::uint8_t, 44> wav_header(const WavSpec& format, std::uint32_t data_length);

class SessionAudioReader {
 public:
  // Reads from the position on: the synthesized header first (never past
  // its end in one read), then the samples; 0 at the end.
  base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer);
  base::IoResult<std::size_t> read_full(std::span<std::uint8_t> buffer);

  // The readable size: 44 + data_length with a header, else the inner
  // reader's length.
  std::uint64_t length() const;
  std::uint64_t position() const;
  void set_position(std::uint64_t position);

  std::uint64_t data_length() const { return m_data_length; }
  const std::optional<std::array<std::uint8_t, 44>>& header() const { return m_header; }
  const std::optional<WavSpec>& wav_spec() const { return m_reader.wav_spec(); }
  // See StreamReader::is_unfinished.
  bool unfinished() const { return m_reader.is_unfinished(); }

 private:
  friend SessionAudioReader wrap_wav_reader(SessionFileReader reader);
  friend base::IoResult<SessionAudioReader> open_session_audio_reader(const std::filesystem::path& path);
  explicit SessionAudioReader(SessionFileReader reader) : m_reader(std::move(reader)) {}

  SessionFileReader m_reader;
  std::uint64_t m_data_length = 0;
  std::optional<std::array<std::uint8_t, 44>> m_header;
  std::uint64_t m_virtual_position = 0;
};

// With a format (a sealed WAV stream): a header for the whole frames of the
// content, capped so the RIFF size fits 32 bits. Without one: the content
// is read as it is, and data_length is that of the WAV it holds (0 when it
// holds none). Never fails.
SessionAudioReader wrap_wav_reader(SessionFileReader reader);

// A WAV reader of a session audio file: a plain file reads as stored (its
// own header included), a sealed WAV stream through a synthesized header.
base::IoResult<SessionAudioReader> open_session_audio_reader(const std::filesystem::path& path);

}  // namespace tavik::sealfile
