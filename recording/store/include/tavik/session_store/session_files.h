#pragma once
// Reading and writing the files of a session folder, whatever their
// storage (plain, a sealed stream, a sealed line file). The whole-file and
// audio operations are those of the sealed-file layer; this header adds
// what the store offers on top of them.
//
// Which call for which job:
//   whole record file (JSON)    sealfile::read_session_file_bytes(path)
//                               sealfile::write_session_file(path, bytes)    atomic, sealed in a session
//   JSON-lines file             read_session_file_lines(path)
//                               auto w = TRY(open_line_file_for_append(path));
//                               TRY(sealfile::append_sealed_line(w, record));  one record, no "\n"
//                               write_line_file(path, lines)                  replaces it whole
//   audio, read by position     sealfile::open_session_file_reader(path), seek_session_reader()
//   audio, appended             auto w = TRY(create_session_audio_file_locked(path, format));
//                               TRY(w.write(bytes)); auto file = TRY(std::move(w).finish());
//   audio, appended after a     sealed: StreamWriter::resume_sealed(open_stream(...), file)
//   restart                     plain: locate_wav_data(file), StreamWriter::resume_plain(...)
//   removal                     syncsafe::syncsafe_remove_file(path)
//
// Inside a session folder every file but key.json is sealed under the
// session's key (key.json is made on the first write). A line file that a
// sealed session still holds in plain text, or as a sealed stream, is
// rewritten as a sealed line file when it is opened for appending, so
// nothing is ever appended to a session in the clear.
//
// Thread contract: any thread; blocking file work. Callers must not hold
// the session folder's path lock (sealfile::lock_session_file), except
// around write_line_file, which takes none.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/stream_writer.h"

namespace tavik::session_store {

using LineFileWriter = sealfile::LineAppender;
using SessionAudioWriter = sealfile::StreamWriter;

// The lines of a session's JSON-lines file, in order, each without its
// line ending (and without a carriage return before it). Lines holding only
// ASCII white space are left out, and so are records of a sealed line file
// that no key of the folder opens. Errors: the file's (missing included)
// and the key lookup's, as I/O errors.
base::IoResult<std::vector<std::string>> read_session_file_lines(const std::filesystem::path& path);

// Replaces a line file whole (atomically): in a session folder a sealed
// line file (the header "TSR1 1", then one sealed record per line), else
// each line followed by "\n". Takes no lock; a caller that must order it
// with appends holds the session folder's path lock.
base::IoResult<void> write_line_file(const std::filesystem::path& path, const std::vector<std::string>& lines);
// The bytes write_line_file stores at `path` for these lines, for a caller
// that puts them in place itself (sealed for that name in a session).
base::IoResult<std::string> encode_line_file(const std::filesystem::path& path, const std::vector<std::string>& lines);

// Opens a line file for appending, creating it when missing. In a session
// folder the file ends up a sealed line file: a new or empty file gets the
// "TSR1 1" header; a header cut short (1 to 5 bytes) is emptied first; a
// JSON-lines file (".jsonl") held in plain text or as a sealed stream is
// rewritten as a sealed line file with the same lines; a record cut short
// by a crash is closed with a line feed. Error (invalid data) "not a line
// file: {path}" for any other non-empty file, whose records would be torn
// apart by the rewrite. Outside a session the file stays plain.
base::IoResult<LineFileWriter> open_line_file_for_append(const std::filesystem::path& path);

// Creates (or truncates) an audio file under the session folder's lock:
// a sealed stream in a session folder (its header carries the format when
// one is given), else a plain file that starts with a 44-byte WAV header
// when a format is given. The file is registered as open for appending until
// the writer is finished or dropped.
base::IoResult<SessionAudioWriter> create_session_audio_file_locked(const std::filesystem::path& path,
                                                                    const std::optional<sealfile::WavSpec>& wav_spec);

enum class SeekFrom : std::uint8_t { Start, Current, End };

// Moves a positioned reader and returns the new position. A position
// before 0 or beyond the 64-bit range is refused (invalid input, "seek
// before the start") and the position is left as it was; a position past
// the end is allowed (reads there give 0).
base::IoResult<std::uint64_t> seek_session_reader(sealfile::SessionFileReader& reader, std::int64_t offset,
                                                  SeekFrom from);

}  // namespace tavik::session_store
