/*
 * Reads and writes whole session files, sealed or plain according to their place and content. A
 * read classifies the stored bytes and then copies them, joins their records or opens them as one
 * stream, with the file's relative name as context. A write takes the folder's lock, asks
 * session_key_for_write whether sealing applies, and hands the finished bytes to an atomic write.
 * Both directions take the location from confined_location, so the context used for sealing
 * matches the one used for opening.
 */
#include "tavik/sealfile/session_files.h"

#include <system_error>

#include "confined_location.h"
#include "folder_keys.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sealfile {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) { return crypto::as_bytes(text); }

// The view borrows the bytes and checks no encoding; sealed bytes pass through here on their way
// to the writer.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

base::IoError outside_a_session(const std::filesystem::path& path) {
  return base::IoError::custom(std::errc::illegal_byte_sequence, "sealed file outside a session: " + path.string());
}

}  // namespace

base::IoError io_error_into_custom(const SealError& error) { return error.to_io_error(); }

base::IoResult<OpenedSessionFile> open_session_file_read(const std::filesystem::path& path) {
  auto file = syncsafe::syncsafe_open(path);
  if (!file) return std::unexpected(std::move(file).error());
  std::array<std::uint8_t, 4> magic{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it is repeated until four are there or the file
  // ends. A shorter file is classified by what it has.
  while (got < magic.size()) {
    auto read = file->read_some(std::span(magic).subspan(got));
    if (!read) return std::unexpected(std::move(read).error());
    if (*read == 0) break;
    got += *read;
  }
  // The file goes back with its offset behind the bytes just read, so sequential reading has to
  // rewind first.
  return OpenedSessionFile{.file = std::move(*file), .kind = classify_sealed_file(std::span(magic).first(got))};
}

// Judges by size, without a key: a sealed stream is empty when it has its header alone, or the
// header and one segment that is nothing but overhead. Files that can't be opened or measured
// count as not empty, and so does a record file that holds just its header line.
bool sealed_file_is_empty(const std::filesystem::path& path) {
  auto opened = open_session_file_read(path);
  if (!opened) return false;
  auto size = opened->file.size();
  if (!size) return false;
  if (*size == 0) return true;
  return opened->kind == FileKind::SealedStream &&
         (*size == STREAM_HEADER_BYTES || *size == STREAM_HEADER_BYTES + SEGMENT_OVERHEAD_BYTES);
}

SealResult<std::vector<crypto::SecretBytes>> read_session_file_sealed(const std::filesystem::path& folder,
                                                                      std::string_view relative_name,
                                                                      std::string_view text) {
  const auto context = bytes_of(relative_name);
  // Records left out are reported, never passed over in silence: a record
  // that does not open is damaged or foreign, a repeated one was copied in.
  auto report = [&](const SealedLines& lines) {
    if (lines.unreadable == 0 && lines.repeated == 0) return;
    TAVIK_LOG_WARN("sealfile",
                   "sealed line file {}: {} records left out ({} did not open, "
                   "{} repeat an earlier record)",
                   (folder / relative_name).string(), lines.unreadable + lines.repeated, lines.unreadable,
                   lines.repeated);
  };
  // The folder's own session key is tried alone first. One record it can't open is enough to start
  // over with the whole key list, while repeated records are no reason to.
  auto lookup = session_key_for_folder(folder);
  if (lookup) {
    SealedLines first = read_sealed_lines(std::span<const crypto::Key32>(&*lookup, 1), context, text);
    if (first.unreadable == 0) {
      report(first);
      return std::move(first.lines);
    }
  }
  detail::FolderKeyList list = detail::folder_key_list(folder);
  SealedLines all = read_sealed_lines(list.keys, context, text);
  // With a session key, whatever opened is returned, even if that is nothing. Without one, a
  // record must have opened, or no record failed while there was a key to try. Three unreadable
  // records and no opened one thus end in the lookup error.
  const bool success = lookup.has_value() || !all.lines.empty() || (all.unreadable == 0 && !list.keys.empty());
  if (success) {
    report(all);
    return std::move(all.lines);
  }
  return std::unexpected(std::move(lookup).error());
}

namespace {

// The plaintext of the bytes stored at `stored_at`, sealed (if they are)
// for `path`'s place.
base::IoResult<crypto::SecretBytes> read_stored_for(const std::filesystem::path& stored_at,
                                                    const std::filesystem::path& path) {
  // The location comes from `path`, not from `stored_at`: a temporary file holds bytes sealed
  // under the name it is going to have.
  auto located = detail::confined_location(path);
  if (!located) return std::unexpected(std::move(located).error());
  const auto& location = *located;
  auto stored = syncsafe::syncsafe_read(stored_at);
  if (!stored) return std::unexpected(std::move(stored).error());
  const FileKind kind = classify_sealed_file(*stored);
  if (kind == FileKind::Plain) {
    crypto::SecretBytes plain(stored->begin(), stored->end());
    // The contents now live in the secret buffer, so the ordinary string they were read into is
    // wiped before it is freed.
    crypto::secure_zero(stored->data(), stored->size());
    return plain;
  }
  // Plain files are readable anywhere, but a sealed one needs a session folder for its keys and a
  // relative name for its context.
  if (!location) return std::unexpected(outside_a_session(path));

  if (kind == FileKind::SealedLines) {
    auto records = read_session_file_sealed(location->folder, location->relative, *stored);
    if (!records) return std::unexpected(io_error_into_custom(records.error()));
    crypto::SecretBytes joined;
    joined.reserve(stored->size());
    for (const auto& record : *records) {
      joined.insert(joined.end(), record.begin(), record.end());
      // Every record gets a line feed, even if the last one was stored without it. Records that
      // did not open are absent here, so line numbers in the joined text can differ from those in
      // the file.
      joined.push_back('\n');
    }
    return joined;
  }

  const auto context = bytes_of(location->relative);
  auto plaintext = detail::open_with_folder_keys(location->folder, [&](std::span<const crypto::Key32> keys) {
    return read_sealed_stream(keys, context, bytes_of(*stored));
  });
  if (!plaintext) return std::unexpected(io_error_into_custom(plaintext.error()));
  return std::move(*plaintext);
}

base::IoResult<std::string> text_of_read(base::IoResult<crypto::SecretBytes> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes).error());
  std::string text(text_of(*bytes));
  if (!base::is_valid_utf8(text)) {
    // The rejected copy is wiped here because std::string frees its memory without clearing it.
    crypto::secure_zero(text.data(), text.size());
    return std::unexpected(
        base::IoError::custom(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace

base::IoResult<crypto::SecretBytes> read_session_file(const std::filesystem::path& path) {
  return read_stored_for(path, path);
}

base::IoResult<std::string> read_session_file_text_written_for(const std::filesystem::path& temporary,
                                                               const std::filesystem::path& target) {
  // The parents are compared as written, without resolving links or dots, so both paths must be
  // spelled alike. Being siblings keeps the temporary file in the folder whose location is used to
  // open it.
  if (temporary.parent_path() != target.parent_path()) {
    return std::unexpected(base::IoError::custom(std::errc::invalid_argument,
                                                 "not a sibling of " + target.string() + ": " + temporary.string()));
  }
  return text_of_read(read_stored_for(temporary, target));
}

base::IoResult<std::string> read_session_file_text(const std::filesystem::path& path) {
  return text_of_read(read_session_file(path));
}

base::IoResult<std::optional<SessionWriteKey>> session_key_for_write(const std::filesystem::path& path) {
  auto located = detail::confined_location(path);
  if (!located) return std::unexpected(std::move(located).error());
  const auto& location = *located;
  // An empty optional tells the caller to write plain. That holds outside sessions and for the key
  // file itself, which has to be readable before the session key is known.
  if (!location || location->relative == KEY_FILE_NAME) return std::optional<SessionWriteKey>{};
  std::error_code ec;
  // The folder is checked before a key is requested, so a missing one gives a clear error. A
  // failed check counts as missing too, since `ec` takes the place of an exception.
  if (!std::filesystem::is_directory(location->folder, ec)) {
    return std::unexpected(
        base::IoError::custom(std::errc::no_such_file_or_directory, "no session folder: " + location->folder.string()));
  }
  auto key = ensure_session_key(location->folder);
  if (!key) return std::unexpected(io_error_into_custom(key.error()));
  return std::optional<SessionWriteKey>(SessionWriteKey{.key = *key, .context = location->relative});
}

// There are three outcomes: an error, sealed bytes, or an empty optional that means the plaintext
// is to be written as it is. No lock is taken here; write_sealed_or_plain already holds it around
// this call.
base::IoResult<std::optional<SealedBytes>> seal_for_session_file(const std::filesystem::path& path,
                                                                 std::span<const std::uint8_t> plaintext) {
  auto key = session_key_for_write(path);
  if (!key) return std::unexpected(std::move(key).error());
  if (!*key) return std::optional<SealedBytes>{};
  return std::optional<SealedBytes>(seal_stream((*key)->key, bytes_of((*key)->context), plaintext));
}

namespace {

template <class Write>
base::IoResult<void> write_sealed_or_plain(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                                           Write&& write) {
  std::optional<PathLockGuard> guard;
  // The lock is held from the key lookup until the write returns. rewrap_session_key_file takes
  // the same lock, so it can't replace the key file in between. Paths without a session location
  // are written unlocked.
  if (const auto location = session_file_location(path)) guard.emplace(lock_path(location->folder));
  auto sealed = seal_for_session_file(path, contents);
  if (!sealed) return std::unexpected(std::move(sealed).error());
  // The view points into `sealed`, so `write` must be done with the bytes when it returns.
  if (*sealed) return write(path, text_of(std::span<const std::uint8_t>((*sealed)->data(), (*sealed)->size())));
  return write(path, text_of(contents));
}

}  // namespace

base::IoResult<void> write_session_file(const std::filesystem::path& path, std::span<const std::uint8_t> contents) {
  return write_sealed_or_plain(path, contents, [](const std::filesystem::path& target, std::string_view bytes) {
    return syncsafe::syncsafe_write_atomic(target, bytes);
  });
}

base::IoResult<void> write_session_file(const std::filesystem::path& path, std::string_view contents) {
  return write_session_file(path, bytes_of(contents));
}


}  // namespace tavik::sealfile
