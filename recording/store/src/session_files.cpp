/*
 * Reads, writes and extends the files of a session, sealing line files when the session has a
 * write key and keeping them plain otherwise. Whole line files are encoded in memory and then
 * replaced atomically. Before an append, prepare_line_file brings an existing file into a form
 * that can be extended, which may mean reading its lines and writing them back. Audio files are
 * created under the session file lock and registered as having an open writer. Seeking in a
 * session reader is done with checked arithmetic on its position.
 */
#include "tavik/session_store/session_files.h"

#include <algorithm>
#include <limits>

#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/sealed_lines.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::session_store {

namespace {

base::IoError invalid_data(std::string message) {
  return base::IoError::custom(std::errc::illegal_byte_sequence, std::move(message));
}

// An empty line counts as blank too, because all_of is true for an empty range.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

bool is_line_file_name(const std::filesystem::path& path) { return path.extension() == ".jsonl"; }

// Brings a session's line file into the form appends need, under the
// session folder's lock: nothing, an emptied torn header, or the same lines
// rewritten as a sealed line file.
base::IoResult<void> prepare_line_file(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Held until return, so checking the file and emptying or rewriting it happen as one step for
  // others who take the folder's lock.
  const sealfile::PathLockGuard guard = sealfile::lock_path(folder);
  auto opened = sealfile::open_session_file_read(path);
  if (!opened) {
    // A missing file needs no preparation, and an empty one, tested below, has nothing to convert.
    if (opened.error().is(std::errc::no_such_file_or_directory)) return {};
    return std::unexpected(std::move(opened).error());
  }
  const std::uint64_t size = TRY(opened->file.size());
  if (size == 0) return {};
  // True for files shorter than the header. Such a file is emptied only if its bytes are the
  // beginning of the header; other short content goes on to the checks below.
  if (size <= sealfile::LINE_FILE_HEADER.size() - 1) {
    const std::string head = TRY(syncsafe::syncsafe_read(path));
    if (sealfile::LINE_FILE_HEADER.starts_with(head)) {
      // A header whose writer died before it was whole: start afresh.
      TRY(syncsafe::syncsafe_create(path));
      return {};
    }
  }
  if (opened->kind == sealfile::FileKind::SealedLines) return {};
  // Only names ending in exactly ".jsonl" may be rewritten line by line. Treating another file as
  // lines would drop its blank ones and could change its content.
  if (!is_line_file_name(path)) return std::unexpected(invalid_data("not a line file: " + path.string()));
  const std::vector<std::string> lines = TRY(read_session_file_lines(path));
  return write_line_file(path, lines);
}

}  // namespace

// Returns the readable, non-blank lines in file order. The result can be shorter than the file, so
// an index into it is not a line number.
base::IoResult<std::vector<std::string>> read_session_file_lines(const std::filesystem::path& path) {
  std::vector<sealfile::SessionLine> stored = TRY(sealfile::read_session_lines(path));
  std::vector<std::string> lines;
  lines.reserve(stored.size());
  for (sealfile::SessionLine& line : stored) {
    if (!line.record) continue;  // a record no key opens is left out
    std::string text(line.record->begin(), line.record->end());
    // The opened record is wiped as soon as its text has been copied, so the copy above must come
    // first.
    crypto::secure_zero(line.record->data(), line.record->size());
    // Removes one carriage return, as left by CRLF line ends, before the blank test: "a\r" becomes
    // "a".
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (is_blank(text)) continue;
    lines.push_back(std::move(text));
  }
  return lines;
}

// Encoding comes first, so a failure to get the key or to seal leaves the existing file untouched.
base::IoResult<void> write_line_file(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  const std::string content = TRY(encode_line_file(path, lines));
  return syncsafe::syncsafe_write_atomic(path, content);
}

base::IoResult<std::string> encode_line_file(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  // The path decides the key. Without one the lines are written plain, with no header; with one,
  // the header comes first and every line is sealed on its own, which is what allows later
  // appends. Callers pass lines without their newline, as it is added here.
  const std::optional<sealfile::SessionWriteKey> key = TRY(sealfile::session_key_for_write(path));
  std::string content;
  if (key) {
    content.append(sealfile::LINE_FILE_HEADER).push_back('\n');
    for (const std::string& line : lines) {
      content += sealfile::seal_line(key->key, crypto::as_bytes(key->context), crypto::as_bytes(line));
      content.push_back('\n');
    }
  } else {
    for (const std::string& line : lines) content.append(line).push_back('\n');
  }
  return content;
}

base::IoResult<LineFileWriter> open_line_file_for_append(const std::filesystem::path& path) {
  const auto location = sealfile::session_file_location(path);
  // Paths outside a session folder and the key file itself skip the preparation and go straight to
  // the appender.
  if (location && location->relative != KEY_FILE) TRY(prepare_line_file(path, location->folder));
  return sealfile::open_line_appender(path);
}

// Takes the lock itself, unlike set_speaker_name_locked, whose caller must hold one. The lock
// covers both creating the file and registering the writer, so no other holder of it sees the file
// between the two steps. The registration then lives in the returned writer.
base::IoResult<SessionAudioWriter> create_session_audio_file_locked(const std::filesystem::path& path,
                                                                    const std::optional<sealfile::WavSpec>& wav_spec) {
  const std::optional<sealfile::PathLockGuard> guard = sealfile::lock_session_file(path);
  SessionAudioWriter writer = TRY(sealfile::create_session_audio_file(path, path, wav_spec));
  writer.set_open_writer_guard(sealfile::register_open_writer(path));
  return writer;
}

base::IoResult<std::uint64_t> seek_session_reader(sealfile::SessionFileReader& reader, std::int64_t offset,
                                                  SeekFrom from) {
  const std::uint64_t base = from == SeekFrom::Start     ? 0
                             : from == SeekFrom::Current ? reader.position()
                                                         : reader.length();
  std::uint64_t target = 0;
  // A negative offset is converted to unsigned before it is negated, so even the smallest int64
  // value gives its magnitude without signed overflow. With length 100, -30 from the end subtracts
  // 30 and gives 70, while -130 would go below zero and fails.
  const bool fits = offset >= 0 ? !__builtin_add_overflow(base, static_cast<std::uint64_t>(offset), &target)
                                : !__builtin_sub_overflow(base, -static_cast<std::uint64_t>(offset), &target);
  if (!fits) return std::unexpected(base::IoError::custom(std::errc::invalid_argument, "seek before the start"));
  // Set only after the range check, so a failed seek leaves the reader where it was. A target
  // beyond the length is accepted here.
  reader.set_position(target);
  return target;
}

}  // namespace tavik::session_store
