/*
 * Moves sealed session files to a new key: rekey_session_file rewrites a file in place under its
 * folder's current key, and reseal_session_file writes a copy of it for another location. Both
 * hold the path lock of the folder they write to and use the file's relative path as the AEAD
 * context. Line files are rebuilt in memory and written durably, while streams are copied to a
 * temporary sibling, synced and renamed over the target. The re-key also compares the source with
 * a snapshot before replacing it.
 */
#include "tavik/sealfile/sealing_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "confined_location.h"
#include "folder_keys.h"
#include "io_errors.h"
#include "pass_support.h"
#include "tavik/base/utf8.h"
#include "tavik/crypto/hash.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/sealfile/stream_reader.h"
#include "tavik/sealfile/stream_writer.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sealfile {

namespace {

constexpr std::size_t RESEAL_PIECE_BYTES = 16 * SEGMENT_PLAINTEXT_BYTES;

using detail::duplicate;
using detail::file_unchanged_since;
using detail::hash_file_sha256;
using detail::hash_reader_sha256;
using detail::read_from_start;
using detail::Snapshot;
using detail::stat_of;
using detail::temp_sibling;

// Limits how much of a line file file_needs_rekey reads, since find_line_file_key looks no further
// than the first record.
constexpr std::size_t LINE_HEAD_BYTES = 65536;

// The stream opened with the first key of the list that opens its first
// segment, else the first with which it opens at all.
SealResult<OpenedStream> open_with_key_list(syncsafe::File& file, std::span<const crypto::Key32> keys,
                                            std::span<const std::uint8_t> context) {
  auto probed = probe_stream_key(file, keys, context);
  if (!probed) return std::unexpected(std::move(probed).error());
  // The probe has three outcomes: an error, no matching key, or the index of one. The first star
  // unwraps the result and the second the index.
  if (*probed) return open_stream(file, keys[**probed], context);
  for (const auto& key : keys) {
    auto opened = open_stream(file, key, context);
    // An auth error means this key does not fit, so the next is tried. Success, or an error
    // another key would not cure such as a failed read, is returned at once.
    if (opened || !opened.error().is(SealError::Kind::Auth)) return opened;
  }
  return std::unexpected(SealError::auth());
}

// Copies the source's plaintext into a new sealed stream in `temp`, closed
// as the source was (finished or not) and flushed to disk. Returns the
// SHA-256 of the plaintext copied.
base::IoResult<crypto::Sha256Digest> copy_stream(StreamReader& source, bool unfinished,
                                                 const std::filesystem::path& temp, const crypto::Key32& key,
                                                 std::span<const std::uint8_t> context, std::size_t piece_bytes,
                                                 bool hashed = true) {
  auto file = syncsafe::syncsafe_create(temp);
  if (!file) return std::unexpected(std::move(file).error());
  auto writer = StreamWriter::new_sealed(std::move(*file), key, context, source.wav_spec());
  if (!writer) return std::unexpected(std::move(writer).error());
  crypto::Sha256 hash;
  crypto::SecretBytes buffer(piece_bytes);
  // The copy must cover the whole plaintext wherever the reader stood before.
  source.set_position(0);
  while (true) {
    auto got = source.read(buffer);
    if (!got) return std::unexpected(std::move(got).error());
    if (*got == 0) break;
    const auto piece = std::span<const std::uint8_t>(buffer).first(*got);
    if (hashed) hash.update(piece);
    if (auto written = writer->write(piece); !written) return std::unexpected(std::move(written).error());
  }
  syncsafe::File out;
  // An unfinished source must not come out looking complete, so its state is carried over;
  // rekey_stream_file checks that it was.
  if (unfinished) {
    out = std::move(*writer).close_unfinished();
  } else {
    auto finished = std::move(*writer).finish();
    if (!finished) return std::unexpected(std::move(finished).error());
    out = std::move(*finished);
  }
  // The data must be on disk before the caller renames the file, or a crash could leave the final
  // name on incomplete contents.
  if (auto synced = out.sync(); !synced) return std::unexpected(std::move(synced).error());
  if (auto closed = out.close(); !closed) return std::unexpected(std::move(closed).error());
  // When hashed is false nothing was fed in, so this is the digest of empty input and the caller
  // must ignore it.
  return hash.finish();
}

// The verified re-key copy of a sealed stream; true when it replaced the
// source.
base::IoResult<bool> rekey_stream_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                                       StreamReader& source, bool unfinished, const Snapshot& snapshot,
                                       const crypto::Key32& key, std::span<const std::uint8_t> context) {
  auto digest = copy_stream(source, unfinished, temp, key, context, SEGMENT_PLAINTEXT_BYTES);
  if (!digest) return std::unexpected(std::move(digest).error());
  // The copy is opened again by name and decrypted from the start, so the check covers what was
  // written and not the buffers it came from.
  auto copy = syncsafe::syncsafe_open(temp);
  if (!copy) return std::unexpected(std::move(copy).error());
  auto opened = open_stream(*copy, key, context);
  if (!opened) return std::unexpected(io_error_into_custom(opened.error()));
  const bool copy_unfinished = !opened->final_plaintext.has_value();
  StreamReader reader = StreamReader::sealed(std::move(*copy), std::move(*opened));
  auto copy_digest = hash_reader_sha256(reader);
  // The plaintext must match and the finished state too, since a truncated or wrongly closed copy
  // would otherwise replace the only good one.
  if (!copy_digest || copy_unfinished != unfinished || *copy_digest != *digest) {
    return std::unexpected(detail::invalid_data(
        "the re-sealed copy of " + std::string(reinterpret_cast<const char*>(context.data()), context.size()) +
        " does not read back"));
  }
  // Placed last before the rename, to keep the time in which a change could slip by short. A
  // changed source is not an error: false tells the caller that nothing was replaced.
  if (!file_unchanged_since(path, snapshot)) return false;
  if (auto renamed = syncsafe::syncsafe_rename(temp, path); !renamed)
    return std::unexpected(std::move(renamed).error());
  return true;
}

// Builds a whole line file. Each record gets a fresh nonce through seal_line, and an empty list
// gives just the header line.
std::string joined_records(const std::vector<crypto::SecretBytes>& records, const crypto::Key32& key,
                           std::span<const std::uint8_t> context) {
  std::string text = std::string(LINE_FILE_HEADER) + "\n";
  for (const auto& record : records) {
    text += seal_line(key, context, record);
    text += '\n';
  }
  return text;
}

base::IoError pass_error(std::errc kind, std::string_view what, const std::filesystem::path& source,
                         const std::filesystem::path& destination) {
  return base::IoError::custom(kind, std::string(what) + ": " + source.string() + " -> " + destination.string());
}

}  // namespace

// Answers true only when the current key fails on the file and a candidate key opens it. Errors,
// plain files and files that no key opens all give false, so false does not mean that the file is
// readable.
bool file_needs_rekey(const std::filesystem::path& path) {
  const auto located = detail::confined_location(path);
  if (!located || !*located) return false;
  const auto& location = *located;
  if (location->relative == KEY_FILE_NAME) return false;
  auto key = session_key_for_folder(location->folder);
  if (!key) return false;
  auto opened = open_session_file_read(path);
  if (!opened || opened->kind == FileKind::Plain) return false;
  const auto context = crypto::as_bytes(location->relative);
  // The candidates (a listing of the folder and a derivation per content
  // key) are only looked up when the current key does not open the file.
  if (opened->kind == FileKind::SealedStream) {
    auto current = probe_stream_key(opened->file, std::span<const crypto::Key32>(&*key, 1), context);
    // A failed probe and a match with the current key both end here; only a clean miss goes on to
    // the candidates.
    if (!current || *current) return false;
    const std::vector<crypto::Key32> candidates = session_key_candidates(location->folder);
    auto older = probe_stream_key(opened->file, candidates, context);
    return older && older->has_value();
  }
  auto head = read_from_start(opened->file, LINE_HEAD_BYTES);
  if (!head) return false;
  if (find_line_file_key(std::span<const crypto::Key32>(&*key, 1), context, *head)) return false;
  const std::vector<crypto::Key32> candidates = session_key_candidates(location->folder);
  return find_line_file_key(candidates, context, *head).has_value();
}

// Returns true when the file was replaced, and false when there was nothing to do or the file was
// better left alone. Errors are kept for failed steps.
base::IoResult<bool> rekey_session_file(const std::filesystem::path& path) {
  auto located = detail::confined_location(path);
  if (!located) return std::unexpected(std::move(located).error());
  const auto& location = *located;
  if (!location) return false;
  const PathLockGuard guard = lock_path(location->folder);
  // Asked under the lock, so that a second thread that waited here finds the file already moved to
  // the current key and stops.
  if (!file_needs_rekey(path)) return false;
  auto current = session_key_for_folder(location->folder);
  if (!current) return std::unexpected(io_error_into_custom(current.error()));
  const std::vector<crypto::Key32> candidates = session_key_candidates(location->folder);
  // A line file can mix records under the current key and older ones, so reading it needs both.
  // The current key goes first; meeting it again among the candidates costs only another attempt.
  std::vector<crypto::Key32> keys{*current};
  keys.insert(keys.end(), candidates.begin(), candidates.end());
  const auto context = crypto::as_bytes(location->relative);

  auto opened = open_session_file_read(path);
  if (!opened) return std::unexpected(std::move(opened).error());
  auto info = stat_of(opened->file.fd());
  if (!info) return std::unexpected(std::move(info).error());
  // Taken from the open descriptor and not the path, so it describes the very file that is read
  // below even if the name is given to another one meanwhile.
  Snapshot snapshot{.modified = info->st_mtim, .size = static_cast<std::uint64_t>(info->st_size), .digest = {}};

  if (opened->kind == FileKind::SealedLines) {
    auto text = read_from_start(opened->file, SIZE_MAX);
    if (!text) return std::unexpected(std::move(text).error());
    // Covers the full text, including a last line without a line feed that the next step leaves
    // out.
    snapshot.digest = crypto::sha256(crypto::as_bytes(*text));
    // Finds the end of the last complete line. For a header, record A and half of record B, the
    // cut falls just after A's line feed, so the half line is not counted as damage.
    const std::size_t whole = text->rfind('\n');
    const std::string_view complete =
        whole == std::string::npos ? std::string_view() : std::string_view(*text).substr(0, whole + 1);
    const SealedLines checked = read_sealed_lines(keys, context, complete);
    // Rewriting keeps only records that opened, so a complete record that did not open, or a
    // repeated one, stops the pass and leaves the file as it is.
    if (checked.unreadable != 0 || checked.repeated != 0) return false;
    // Reads the full text this time: an unterminated last record that opens is kept and gains its
    // line feed, while one that does not open is dropped.
    const SealedLines all = read_sealed_lines(keys, context, *text);
    const std::string rewritten = joined_records(all.lines, *current, context);
    if (!file_unchanged_since(path, snapshot)) return false;
    if (auto written = syncsafe::syncsafe_write_durable(path, rewritten); !written) {
      return std::unexpected(std::move(written).error());
    }
    return true;
  }

  // This digest is of the sealed bytes as stored, for the snapshot; the one copy_stream returns is
  // of the plaintext, and the two must not be compared.
  auto digest = hash_file_sha256(opened->file);
  if (!digest) return std::unexpected(std::move(digest).error());
  snapshot.digest = *digest;
  // The candidates alone are enough, because file_needs_rekey has just found that the current key
  // does not open this stream.
  auto source = open_with_key_list(opened->file, candidates, context);
  if (!source) return std::unexpected(io_error_into_custom(source.error()));
  const bool unfinished = !source->final_plaintext.has_value();
  // The reader takes ownership of the file it is given, so it gets a duplicate and the opened file
  // keeps its own.
  auto source_file = duplicate(opened->file);
  if (!source_file) return std::unexpected(std::move(source_file).error());
  StreamReader reader = StreamReader::sealed(std::move(*source_file), std::move(*source));
  // A sibling lies in the same folder as the target, so the later rename stays on one file system
  // and can replace it in one step.
  const std::filesystem::path temp = temp_sibling(path, ".rekey.tmp");
  auto replaced = rekey_stream_file(path, temp, reader, unfinished, snapshot, *current, context);
  // After an error or a false result the temporary copy may still be there; after success it has
  // become the file itself. A failed removal is ignored so that the caller sees the first outcome.
  if (!replaced || !*replaced) (void)syncsafe::syncsafe_remove_file(temp);
  return replaced;
}

base::IoResult<void> reseal_session_file(const std::filesystem::path& source,
                                         const std::filesystem::path& destination) {
  auto from_located = detail::confined_location(source);
  if (!from_located) return std::unexpected(std::move(from_located).error());
  auto to_located = detail::confined_location(destination);
  if (!to_located) return std::unexpected(std::move(to_located).error());
  const auto& from = *from_located;
  const auto& to = *to_located;
  if (!from || !to)
    return std::unexpected(pass_error(std::errc::invalid_argument, "not a session file", source, destination));
  auto opened = open_session_file_read(source);
  if (!opened) return std::unexpected(std::move(opened).error());
  if (opened->kind == FileKind::Plain) {
    return std::unexpected(pass_error(std::errc::invalid_argument, "not sealed", source, destination));
  }
  std::error_code ec;
  // The folder must exist already, and this is tested before the lock and the key, so a mistyped
  // destination is refused before ensure_session_key is called for it. With ec given, a failed
  // lookup counts as false and does not throw.
  if (!std::filesystem::is_directory(to->folder, ec)) {
    return std::unexpected(
        base::IoError::custom(std::errc::no_such_file_or_directory, "no session folder: " + to->folder.string()));
  }
  const PathLockGuard guard = lock_path(to->folder);
  auto key = ensure_session_key(to->folder);
  if (!key) return std::unexpected(io_error_into_custom(key.error()));
  // The relative path is authenticated with the data, so a sealed file cannot simply be moved: it
  // has to open under the source's path and be sealed again under the destination's.
  const auto source_context = crypto::as_bytes(from->relative);
  const auto context = crypto::as_bytes(to->relative);

  if (opened->kind == FileKind::SealedLines) {
    auto text = read_from_start(opened->file, SIZE_MAX);
    if (!text) return std::unexpected(std::move(text).error());
    auto records = read_session_file_sealed(from->folder, from->relative, *text);
    if (!records) return std::unexpected(io_error_into_custom(records.error()));
    return syncsafe::syncsafe_write_durable(destination, joined_records(*records, *key, context));
  }

  auto opened_stream = detail::open_with_folder_keys(from->folder, [&](std::span<const crypto::Key32> keys) {
    return open_with_key_list(opened->file, keys, source_context);
  });
  if (!opened_stream) return std::unexpected(io_error_into_custom(opened_stream.error()));
  const bool unfinished = !opened_stream->final_plaintext.has_value();
  auto source_file = duplicate(opened->file);
  if (!source_file) return std::unexpected(std::move(source_file).error());
  StreamReader reader = StreamReader::sealed(std::move(*source_file), std::move(*opened_stream));
  const std::filesystem::path temp = temp_sibling(destination, ".reseal.tmp");
  // A re-seal keeps no digest; whole segments per read keep the copy close
  // to the speed of the cipher.
  auto copied = copy_stream(reader, unfinished, temp, *key, context, RESEAL_PIECE_BYTES, false);
  if (copied) {
    // A failed rename joins a failed copy in the clean-up below, which removes the temporary file
    // and returns the error; the destination is then unchanged.
    if (auto renamed = syncsafe::syncsafe_rename(temp, destination); renamed)
      return {};
    else
      copied = std::unexpected(std::move(renamed).error());
  }
  (void)syncsafe::syncsafe_remove_file(temp);
  return std::unexpected(std::move(copied).error());
}

}  // namespace tavik::sealfile
