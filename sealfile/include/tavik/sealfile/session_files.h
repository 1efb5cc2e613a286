#pragma once
// Reading and writing the files of a session folder without knowing how
// each one is stored.
//
// Reads decide by the stored bytes alone: "TSS1" is a sealed stream, "TSR1"
// a sealed line file, anything else plain. Sealed files open with the
// folder's session key, then with its candidate keys. A sealed file that
// lies in no session folder cannot be opened (its name inside a folder is
// part of what it was sealed with) and is refused, never handed back as its
// ciphertext.
//
// Writes decide by the path alone: every file inside an existing session
// folder, key.json excepted, is stored sealed under the folder's session
// key (key.json is created on the first write); files elsewhere are stored
// plain. Writers of one session folder are serialised by its path lock.
//
// Session folders are those below a sessions root registered at start-up
// (session_location.h).
//
// Thread contract: any thread; blocking file work, never on the UI thread.
// A caller must not hold the session folder's path lock when it calls a
// write or append here (the lock is not re-entrant); create_session_audio_file
// is the exception: its caller holds the lock.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/crypto/secret.h"
#include "tavik/sealfile/seal_error.h"
#include "tavik/sealfile/sealed_lines.h"
#include "tavik/sealfile/stream_format.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/sealfile/stream_writer.h"
#include "tavik/syncsafe/file.h"

namespace tavik::sealfile {

// The I/O error a SealError becomes at the file-access boundary.
base::IoError io_error_into_custom(const SealError& error);

// Opens the file for reading (with the safe writer's retries) and
// classifies it by its first four bytes; the file is left positioned after
// the bytes read.
struct OpenedSessionFile {
  syncsafe::File file;
  FileKind kind = FileKind::Plain;
};
base::IoResult<OpenedSessionFile> open_session_file_read(const std::filesystem::path& path);

// True for a file of 0 bytes, or of exactly 24 or 52 bytes beginning with
// "TSS1" (a sealed stream with no segment or one empty final segment).
// False when the file cannot be examined.
bool sealed_file_is_empty(const std::filesystem::path& path);

// The plaintext of the file. A sealed line file gives its records that
// open, each followed by "\n". Errors: the file system's, the mapped key
// errors, and invalid data "sealed file outside a session: {path}" for a
// sealed file in no session folder.
base::IoResult<crypto::SecretBytes> read_session_file(const std::filesystem::path& path);

// The same as text; invalid UTF-8 is an invalid-data error.
base::IoResult<std::string> read_session_file_text(const std::filesystem::path& path);

// The text a writer left in `temporary`, a sibling of `target` it wrote to
// take target's place (sealed, in a session folder, for target's name).
// Errors: those of read_session_file_text, and invalid argument for a
// temporary in another folder.
base::IoResult<std::string> read_session_file_text_written_for(const std::filesystem::path& temporary,
                                                               const std::filesystem::path& target);

// The same read under the name the finalize and library code use.
inline base::IoResult<crypto::SecretBytes> read_session_file_bytes(const std::filesystem::path& path) {
  return read_session_file(path);
}

// One line of a JSON-lines file of a session, whatever its storage.
struct SessionLine {
  std::size_t line_number = 0;  // in the stored file, from 1
  // The line without its line feed; or, for a record of a sealed line file
  // that gives none, an invalid-data error: "sealed data did not
  // authenticate", "sealed record repeats an earlier record" (copied in
  // from elsewhere in the file) or "not a sealed record" (a torn or foreign
  // line).
  base::IoResult<crypto::SecretBytes> record;
  // The last line of a file that does not end in a line feed: still being
  // appended, or cut short by a crash.
  bool unterminated = false;
};

// The lines of a session file one by one, so that a record that cannot be
// read is an error of its own and the others still count: a sealed line
// file's records opened with the folder's keys (session key first, then the
// candidates), a sealed stream's or plain file's plaintext split at line
// feeds. Whole-file errors as read_session_file; also the key lookup's
// error when it failed and no record opened.
base::IoResult<std::vector<SessionLine>> read_session_lines(const std::filesystem::path& path);

// The records of a sealed line file of the folder, in file order: opened
// with the folder's session key, and when a record does not open, with
// that key and every candidate key; records no key opens are left out. The
// key lookup's error only when it failed and no record opened (no records
// and no failed record with at least one key count as success).
SealResult<std::vector<crypto::SecretBytes>> read_session_file_sealed(const std::filesystem::path& folder,
                                                                      std::string_view relative_name,
                                                                      std::string_view text);

// The same under the name the re-seal code uses.
inline SealResult<std::vector<crypto::SecretBytes>> open_folder_lines(const std::filesystem::path& folder,
                                                                      std::string_view context, std::string_view text) {
  return read_session_file_sealed(folder, context, text);
}

// The key and sealing context for writing the file: nothing outside every
// session folder and for the folder's key.json. Errors: not found "no
// session folder: {folder}" when the folder is not an existing directory,
// and the mapped key errors (key.json is created on first use).
struct SessionWriteKey {
  crypto::Key32 key;
  std::string context;  // the file's name inside its session folder
};
base::IoResult<std::optional<SessionWriteKey>> session_key_for_write(const std::filesystem::path& path);

// The bytes to store for the plaintext: nothing when it is stored plain,
// else a whole sealed stream.
base::IoResult<std::optional<SealedBytes>> seal_for_session_file(const std::filesystem::path& path,
                                                                 std::span<const std::uint8_t> plaintext);

// Replaces the file atomically (temporary sibling, then rename), sealed
// when it lies in a session folder, under the folder's path lock.
base::IoResult<void> write_session_file(const std::filesystem::path& path, std::span<const std::uint8_t> contents);
base::IoResult<void> write_session_file(const std::filesystem::path& path, std::string_view contents);

// Creates (or truncates) the file for appending audio: a sealed stream
// (kind 1 with a format) when `key_path` lies in a session folder, sealed
// with that path's key and name; else a plain file that starts with a
// 44-byte WAV header when a format is given. `key_path` is the file's final
// name, also when it is created under a temporary one. The caller holds
// the session folder's path lock.
base::IoResult<StreamWriter> create_session_audio_file(const std::filesystem::path& path,
                                                       const std::filesystem::path& key_path,
                                                       const std::optional<WavSpec>& wav_spec);

// A line file open for appending one record at a time.
struct LineAppender {
  // The session folder whose lock each append takes; none outside one.
  std::optional<std::filesystem::path> lock_folder;
  // The session key and the file's name for sealing; none for plain lines.
  std::optional<std::pair<crypto::Key32, std::string>> sealing;
  syncsafe::File file;
};

// Opens (creating when missing) a line file for appending: a sealed line
// file in a session folder, whose "TSR1 1" header is written when the file
// is new or empty; a plain JSON-lines file elsewhere. A record cut short
// by a crash is closed with a line feed first, so it stays one unreadable
// line and the records appended after it read back. A non-empty file in a
// session folder that is not a sealed line file is refused (invalid data,
// "not a sealed line file: {path}"): sealed records appended to plain
// lines would make neither readable.
base::IoResult<LineAppender> open_line_appender(const std::filesystem::path& path);

// Appends one record (without its newline) under the session folder's
// lock: sealed with `sealing`, else unchanged, then "\n", in one write.
base::IoResult<void> append_sealed_line(LineAppender& appender, std::span<const std::uint8_t> record);
base::IoResult<void> append_sealed_line(LineAppender& appender, std::string_view record);

}  // namespace tavik::sealfile
