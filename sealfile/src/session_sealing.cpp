/*
 * Replaces plain session files with sealed ones in place, singly or for a whole folder. A single
 * file passes location, lock and kind checks, then a stat snapshot and a key lookup; `.jsonl`
 * files are sealed line by line, others as a segmented stream. Both routes open the sealed copy
 * again, compare it with the source, check the source against the snapshot, and then replace it.
 * Results are three-way: true for sealed, false for left as it was, or an error. The folder pass
 * runs this on its listed files and rekeys sealed ones that need it.
 */
#include "tavik/sealfile/session_sealing.h"

#include <unistd.h>

#include <algorithm>

#include "confined_location.h"
#include "io_errors.h"
#include "pass_support.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/sealing_pass.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/stream_writer.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/session_locator.h"

namespace tavik::sealfile {

namespace {

constexpr std::size_t COPY_PIECE_BYTES = SEGMENT_PLAINTEXT_BYTES;
constexpr std::uint64_t WAV_HEADER_BYTES = 44;

// symlink_status looks at the link itself, so a link to a regular file is refused; a missing path
// also gives false.
bool is_regular_file_not_link(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// The samples' format when the file is a WAV whose first 44 bytes are the
// canonical header for exactly the bytes after them, so that the sealed
// WAV view shows the file unchanged.
std::optional<WavSpec> canonical_wav(syncsafe::File& file, std::uint64_t size) {
  // The first test keeps the second one's subtraction from wrapping. The upper limit leaves room
  // for the RIFF size field, which holds the data length plus 36 in 32 bits.
  if (size < WAV_HEADER_BYTES || size - WAV_HEADER_BYTES > 0xFFFFFFFFULL - 36) return std::nullopt;
  auto located = locate_wav_data(file);
  if (!located || !*located) return std::nullopt;
  const WavDataLocation& wav = **located;
  // The samples must run from byte 44 to the end: a 1044-byte file needs a data length of 1000. A
  // file with further chunks is sealed as plain bytes instead, because the WAV form keeps nothing
  // but format and samples.
  if (wav.data_offset != WAV_HEADER_BYTES || wav.data_length != size - WAV_HEADER_BYTES) return std::nullopt;
  auto head = detail::read_from_start(file, WAV_HEADER_BYTES);
  if (!head || head->size() != WAV_HEADER_BYTES) return std::nullopt;
  const auto expected = wav_header(wav.wav_spec, static_cast<std::uint32_t>(wav.data_length));
  if (!std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(head->data()))) {
    return std::nullopt;
  }
  return wav.wav_spec;
}

base::IoError not_as_sealed(const std::filesystem::path& path) {
  return detail::invalid_data("the sealed copy of " + path.string() + " does not read back");
}

// A plain JSON-lines text as a sealed line file; a last line without its
// line feed gets one.
std::string sealed_lines_of(std::string_view text, const crypto::Key32& key, std::span<const std::uint8_t> context) {
  std::string out = std::string(LINE_FILE_HEADER) + "\n";
  std::size_t start = 0;
  while (start < text.size()) {
    // Without another line feed, find returns npos and min turns that into the end of the text.
    // "a\n\nb" gives three records, the middle one empty; "a\n" gives one; empty text gives the
    // header line alone.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += seal_line(key, context, crypto::as_bytes(text.substr(start, end - start)));
    out += '\n';
    start = end + 1;
  }
  return out;
}

base::IoResult<bool> seal_line_file(const std::filesystem::path& path, const syncsafe::File& source,
                                    detail::Snapshot snapshot, const crypto::Key32& key,
                                    std::span<const std::uint8_t> context) {
  auto text = detail::read_from_start(source, SIZE_MAX);
  if (!text) return std::unexpected(std::move(text).error());
  // The digest is taken from the very bytes being sealed, not from a second read, so the snapshot
  // describes what the copy contains.
  snapshot.digest = crypto::sha256(crypto::as_bytes(*text));
  const std::string sealed = sealed_lines_of(*text, key, context);
  // Read back: every record opens, in order, to the lines of the source.
  std::string back;
  for (const LineRecord& record : open_sealed_records(std::span<const crypto::Key32>(&key, 1), context, sealed)) {
    if (!record.plaintext) return std::unexpected(not_as_sealed(path));
    back.append(record.plaintext->begin(), record.plaintext->end());
    back += '\n';
  }
  // sealed_lines_of ends every line, so the source is compared in the same form: "a\nb" as
  // "a\nb\n". Empty text stays empty and matches zero records.
  std::string expected = *text;
  if (!expected.empty() && expected.back() != '\n') expected += '\n';
  const bool same = back == expected;
  crypto::secure_zero(back.data(), back.size());
  crypto::secure_zero(expected.data(), expected.size());
  crypto::secure_zero(text->data(), text->size());
  if (!same) return std::unexpected(not_as_sealed(path));
  // A source that changed since it was read stays in place and gives false; writing the older text
  // over it would lose the change.
  if (!detail::file_unchanged_since(path, snapshot)) return false;
  if (auto written = syncsafe::syncsafe_write_durable(path, sealed); !written)
    return std::unexpected(std::move(written).error());
  return true;
}

// Copies the stored bytes from `offset` on into a new sealed stream, checks
// that the copy reads back to the same bytes and renames it over the
// source while the source is unchanged.
base::IoResult<bool> seal_stream_file(const std::filesystem::path& path, const syncsafe::File& source,
                                      std::uint64_t offset, const std::optional<WavSpec>& format,
                                      const detail::Snapshot& snapshot, const crypto::Key32& key,
                                      std::span<const std::uint8_t> context) {
  const std::filesystem::path temp = detail::temp_sibling(path, ".seal.tmp");
  // The lambda is called at once, so that its many early returns all lead to the single cleanup
  // after it.
  auto copy = [&]() -> base::IoResult<bool> {
    auto created = syncsafe::syncsafe_create(temp);
    if (!created) return std::unexpected(std::move(created).error());
    auto writer = StreamWriter::new_sealed(std::move(*created), key, context, format);
    if (!writer) return std::unexpected(std::move(writer).error());
    // Hashed from `offset` to match the plaintext of the copy; snapshot.digest covers the whole
    // file and would differ for a WAV.
    auto source_hash = detail::hash_file_sha256(source, offset);
    if (!source_hash) return std::unexpected(std::move(source_hash).error());
    crypto::SecretBytes buffer(COPY_PIECE_BYTES);
    for (std::uint64_t at = offset;;) {
      const ssize_t got = ::pread(source.fd(), buffer.data(), buffer.size(), static_cast<off_t>(at));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(base::IoError::last_os_error());
      }
      if (got == 0) break;
      if (auto written = writer->write(std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(got)));
          !written) {
        return std::unexpected(std::move(written).error());
      }
      at += static_cast<std::uint64_t>(got);
    }
    auto finished = std::move(*writer).finish();
    if (!finished) return std::unexpected(std::move(finished).error());
    if (auto synced = finished->sync(); !synced) return std::unexpected(std::move(synced).error());
    if (auto closed = finished->close(); !closed) return std::unexpected(std::move(closed).error());

    auto reopened = syncsafe::syncsafe_open(temp);
    if (!reopened) return std::unexpected(std::move(reopened).error());
    auto reader = open_stream_reader(std::move(*reopened), key, context);
    if (!reader) return std::unexpected(io_error_into_custom(reader.error()));
    auto copy_hash = detail::hash_reader_sha256(*reader);
    // For a 1044-byte canonical WAV, offset is 44, so the reader must report 1000 bytes, the same
    // hash and the same format.
    if (!copy_hash || *copy_hash != *source_hash || reader->length() != snapshot.size - offset ||
        reader->wav_spec() != format) {
      return std::unexpected(not_as_sealed(path));
    }
    if (!detail::file_unchanged_since(path, snapshot)) return false;
    if (auto renamed = syncsafe::syncsafe_rename(temp, path); !renamed)
      return std::unexpected(std::move(renamed).error());
    return true;
  }();
  // Runs for errors and for a changed source alike. A failed removal is ignored so that the first
  // result stands.
  if (!copy || !*copy) (void)syncsafe::syncsafe_remove_file(temp);
  return copy;
}

bool is_json_lines(const std::filesystem::path& path) { return path.extension() == ".jsonl"; }

// Files a pass must not seal: the key file and file-sync copies of it
// (they hold keys), and temporary files of writers and passes.
bool never_sealed(std::string_view relative) {
  // The key file is matched by its whole relative path, conflict copies and temporary files by
  // their last component at any depth. `a/b.tmp` and `a/b.tmp.1` are refused.
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (relative == KEY_FILE_NAME || syncsafe::syncsafe_is_conflict_copy(name, KEY_FILE_NAME)) return true;
  return name.ends_with(".tmp") || name.find(".tmp.") != std::string::npos;
}

}  // namespace

// False covers several cases: a path with no confined location, an excluded name, a link, a file
// open for append, one that is not plain, no session key, or a source that changed meanwhile.
base::IoResult<bool> seal_plain_session_file(const std::filesystem::path& path) {
  auto located = detail::confined_location(path);
  if (!located) return std::unexpected(std::move(located).error());
  if (!*located || never_sealed((*located)->relative)) return false;
  // Held until the function returns, so the checks below and the replacement happen under one
  // lock.
  const PathLockGuard guard = lock_path((*located)->folder);
  if (!is_regular_file_not_link(path) || is_open_for_append(path)) return false;

  auto opened = open_session_file_read(path);
  if (!opened) return std::unexpected(std::move(opened).error());
  if (opened->kind != FileKind::Plain) return false;
  // Stat goes through the open descriptor, so time and size belong to the file being read, and it
  // comes before the content is read, so that a later write can show against them.
  auto info = detail::stat_of(opened->file.fd());
  if (!info) return std::unexpected(std::move(info).error());
  detail::Snapshot snapshot{.modified = info->st_mtim, .size = static_cast<std::uint64_t>(info->st_size), .digest = {}};

  auto key = session_key_for_write(path);
  if (!key) return std::unexpected(std::move(key).error());
  if (!*key) return false;
  const auto context = crypto::as_bytes((*key)->context);

  if (is_json_lines(path)) return seal_line_file(path, opened->file, snapshot, (*key)->key, context);
  auto digest = detail::hash_file_sha256(opened->file);
  if (!digest) return std::unexpected(std::move(digest).error());
  snapshot.digest = *digest;
  const std::optional<WavSpec> format = canonical_wav(opened->file, snapshot.size);
  // The 44 header bytes of a canonical WAV are left out, since `format` is enough to rebuild them;
  // other files are copied from byte 0.
  return seal_stream_file(path, opened->file, format ? WAV_HEADER_BYTES : 0, format, snapshot, (*key)->key, context);
}

base::IoResult<FolderSealing> seal_session_folder(const std::filesystem::path& folder) {
  // The list is complete before the first file is sealed, because sealing creates and renames
  // files in the tree being walked. A walk that fails returns its error with nothing sealed yet.
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_regular_file_not_link(it->path()) && !never_sealed(it->path().lexically_relative(folder).generic_string())) {
      files.push_back(it->path());
    }
  }
  if (ec) return std::unexpected(base::IoError::from_os(ec.value()));
  std::sort(files.begin(), files.end());

  FolderSealing report;
  for (const auto& file : files) {
    auto sealed = seal_plain_session_file(file);
    if (sealed && *sealed) {
      ++report.sealed;
      continue;
    }
    if (!sealed) {
      report.failed.emplace_back(file, std::move(sealed).error());
      continue;
    }
    // False does not say why, so the file is opened again: one that is still plain is left alone,
    // and the rest go on to the rekey check. A sealed file that needs no rekey appears nowhere in
    // the report.
    auto opened = open_session_file_read(file);
    if (opened && opened->kind == FileKind::Plain) {
      report.left_alone.push_back(file);
      continue;
    }
    if (!file_needs_rekey(file)) continue;
    auto rekeyed = rekey_session_file(file);
    if (!rekeyed) {
      report.failed.emplace_back(file, std::move(rekeyed).error());
    } else if (*rekeyed) {
      ++report.rekeyed;
    } else {
      report.left_alone.push_back(file);
    }
  }
  return report;
}

}  // namespace tavik::sealfile
