/*
 * Turns one plain file into a sealed temporary and, in a separate call, opens that temporary again
 * to compute a digest of what it gives back. write_sealed_copy picks the form from the extension
 * and the content, and each branch hashes the source bytes it seals. The CopyKind it returns has
 * to be handed to read_back_sealed_copy, together with the same relative name and key, because the
 * two forms are parsed by different code. Comparing the two digests and moving the copy into place
 * is left to the caller.
 */
#include "seal_copy.h"

#include <algorithm>
#include <array>
#include <optional>

#include "seal_file_ops.h"
#include "tavik/base/try.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/sealed_lines.h"
#include "tavik/sealfile/stream_open.h"
#include "tavik/sealfile/stream_reader.h"
#include "tavik/sealfile/stream_writer.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::migrations {

namespace {

constexpr std::size_t WAV_HEADER_BYTES = 44;
// A 44-byte header stores the RIFF size as 36 plus the data length in 32 bits, and 4294967259 + 36
// = 4294967295 is the largest value that fits. The limit also keeps the cast to uint32_t in
// canonical_wav lossless.
constexpr std::uint64_t MAX_WAV_DATA_BYTES = 4'294'967'259ULL;
constexpr std::size_t READ_BACK_PIECE_BYTES = 8192;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Takes `wanted` without its dot, hence the + 1: ".WAV" has 4 characters and matches "wav" with 3.
// Only ASCII letters are folded, so the result does not depend on the locale. A file named just
// ".wav" has no extension to std::filesystem and does not match.
bool extension_is(const std::filesystem::path& path, std::string_view wanted) {
  const std::string extension = path.filename().extension().string();
  if (extension.size() != wanted.size() + 1) return false;
  return std::equal(wanted.begin(), wanted.end(), extension.begin() + 1, [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

// A vertical tab is not in this set, so a line holding nothing else still counts as text.
bool is_ascii_white(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

base::IoError invalid_data(std::string message) {
  return base::IoError::custom(std::errc::illegal_byte_sequence, std::move(message));
}

// The sample format of a WAV whose first 44 bytes are exactly the
// canonical PCM header of the bytes that follow; nothing for any other
// file. Leaves the file at its start.
base::IoResult<std::optional<sealfile::WavSpec>> canonical_wav(syncsafe::File& file) {
  const std::uint64_t size = TRY(file.size());
  auto located = sealfile::locate_wav_data(file);
  if (!located) return std::unexpected(std::move(located).error());
  std::optional<sealfile::WavSpec> result;
  if (*located) {
    const sealfile::WavDataLocation& wav = **located;
    // Bits are rounded up to whole bytes: 16-bit stereo gives (16 + 7) / 8 * 2 = 4, 24-bit mono
    // gives 3.
    const std::uint64_t frame_bytes =
        static_cast<std::uint64_t>((wav.wav_spec.bits_per_sample + 7) / 8) * wav.wav_spec.channels;
    // The zero test comes first because the last condition divides by frame_bytes. The samples
    // must also run exactly to the end of the file: with 1000 data bytes the size has to be 1044,
    // and one trailing chunk sends the file down the ordinary stream path, where no byte is left
    // out.
    if (frame_bytes != 0 && wav.data_offset == WAV_HEADER_BYTES && WAV_HEADER_BYTES + wav.data_length == size &&
        wav.data_length <= MAX_WAV_DATA_BYTES && wav.data_length % frame_bytes == 0) {
      std::array<std::uint8_t, WAV_HEADER_BYTES> head{};
      TRY(file.seek(0));
      std::size_t got = 0;
      // read_some may return fewer bytes than asked for, so the header is gathered piece by piece.
      while (got < head.size()) {
        const std::size_t n = TRY(file.read_some(std::span(head).subspan(got)));
        if (n == 0) break;
        got += n;
      }
      // The sealed form keeps the format, not the header bytes. Any field that differs from the
      // rebuilt header would be lost, so the comparison covers all 44 bytes.
      if (got == head.size() &&
          head == sealfile::wav_header(wav.wav_spec, static_cast<std::uint32_t>(wav.data_length))) {
        result = wav.wav_spec;
      }
    }
  }
  // The caller goes on reading from this same file; without the rewind the header or samples would
  // be missing from both the copy and its digest.
  TRY(file.seek(0));
  return result;
}

// The sync comes before the close, and the results of both are passed on, so success means the
// bytes were flushed and the file closed without an error.
base::IoResult<void> write_and_flush(const std::filesystem::path& temp, std::string_view bytes) {
  auto file = syncsafe::syncsafe_create(temp);
  if (!file) return std::unexpected(std::move(file).error());
  TRY(file->write_all(bytes));
  TRY(file->sync());
  return file->close();
}

// Expects content that passed qualifies_as_line_file: an empty string would make size() - 1 wrap
// around. Dropping the last line feed keeps the loop from sealing an empty record at the end. For
// "a\nb\n" the body is "a\nb": the first round seals "a" (0 to 1), the second "b" (2 to 3), and
// start = 4 ends the loop.
base::IoResult<SealedCopy> write_line_copy(std::string_view content, std::string_view relative,
                                           const std::filesystem::path& temp, const crypto::Key32& key) {
  std::string copy = std::string(sealfile::LINE_FILE_HEADER) + "\n";
  const std::string_view body = content.substr(0, content.size() - 1);
  for (std::size_t start = 0; start <= body.size();) {
    // The last line has no line feed in the body, so find returns npos and min cuts it back to the
    // end of the body.
    const std::size_t end = std::min(body.find('\n', start), body.size());
    copy += sealfile::seal_line(key, bytes_of(relative), bytes_of(body.substr(start, end - start)));
    copy += '\n';
    start = end + 1;
  }
  TRY(write_and_flush(temp, copy));
  // The digest covers the whole content with its final line feed, which is what hash_lines_copy
  // rebuilds.
  return SealedCopy{.kind = CopyKind::Lines, .source_digest = crypto::sha256(bytes_of(content))};
}

base::IoResult<SealedCopy> write_stream_copy(const std::filesystem::path& source, std::string_view relative,
                                             const std::filesystem::path& temp, const crypto::Key32& key) {
  auto opened = syncsafe::syncsafe_open(source);
  if (!opened) return std::unexpected(std::move(opened).error());
  std::optional<sealfile::WavSpec> format;
  if (extension_is(source, "wav")) format = TRY(canonical_wav(*opened));
  // The WAV test above ran on the bare file, so its reads stay out of the digest; from here on
  // every byte read is hashed once, in order.
  HashingReader reader(std::move(*opened));

  auto created = syncsafe::syncsafe_create(temp);
  if (!created) return std::unexpected(std::move(created).error());
  auto writer = sealfile::StreamWriter::new_sealed(std::move(*created), key, bytes_of(relative), format);
  if (!writer) return std::unexpected(std::move(writer).error());
  crypto::SecretBytes buffer(sealfile::SEGMENT_PLAINTEXT_BYTES);
  if (format) {
    // The header is part of what was sealed (the WAV view rebuilds it) but
    // not of the stream.
    const std::size_t got = TRY(reader.read_full(std::span(buffer).first(WAV_HEADER_BYTES)));
    // canonical_wav has already seen these 44 bytes, so a short read means the file shrank since.
    // A header altered at the same length shows up in the digests instead: this one holds the new
    // bytes, the read-back rebuilds the old format's.
    if (got != WAV_HEADER_BYTES) return std::unexpected(invalid_data("the WAV header changed while it was sealed"));
  }
  for (;;) {
    const std::size_t got = TRY(reader.read_full(buffer));
    if (got == 0) break;
    TRY(writer->write(std::span<const std::uint8_t>(buffer).first(got)));
    // read_full comes back short only at the end of the file, so no further read is needed. A
    // source that is an exact multiple of the buffer ends through the zero count above.
    if (got < buffer.size()) break;
  }
  // finish uses up the writer and hands back the file, which still has to be synced and closed
  // before the copy may be reported as written.
  auto finished = std::move(*writer).finish();
  if (!finished) return std::unexpected(std::move(finished).error());
  TRY(finished->sync());
  TRY(finished->close());
  return SealedCopy{.kind = CopyKind::Stream, .source_digest = reader.finish()};
}

// Rebuilds the plain text by putting a line feed after each opened line. This equals the source
// because qualifying content ends every line that way; a record absent from the result changes the
// digest and so fails the comparison.
base::IoResult<crypto::Sha256Digest> hash_lines_copy(const std::filesystem::path& temp, std::string_view relative,
                                                     const crypto::Key32& key) {
  auto text = syncsafe::syncsafe_read(temp);
  if (!text) return std::unexpected(std::move(text).error());
  const sealfile::SealedLines lines =
      sealfile::read_sealed_lines(std::span<const crypto::Key32>(&key, 1), bytes_of(relative), *text);
  crypto::Sha256 hash;
  const std::uint8_t line_feed = '\n';
  for (const crypto::SecretBytes& line : lines.lines) {
    hash.update(line);
    hash.update(std::span(&line_feed, 1));
  }
  return hash.finish();
}

template <class Reader>
base::IoResult<crypto::Sha256Digest> hash_reader(Reader& reader) {
  crypto::Sha256 hash;
  crypto::SecretBytes buffer(READ_BACK_PIECE_BYTES);
  for (;;) {
    const std::size_t got = TRY(reader.read(buffer));
    if (got == 0) return hash.finish();
    hash.update(std::span<const std::uint8_t>(buffer).first(got));
  }
}

base::IoResult<crypto::Sha256Digest> hash_stream_copy(const std::filesystem::path& temp, std::string_view relative,
                                                      const crypto::Key32& key) {
  auto file = syncsafe::syncsafe_open(temp);
  if (!file) return std::unexpected(std::move(file).error());
  auto opened = sealfile::open_stream(*file, key, bytes_of(relative));
  if (!opened) return std::unexpected(sealfile::io_error_into_custom(opened.error()));
  // A stream without its end is refused here, before hashing, so the caller gets a clear error
  // rather than a digest that merely differs.
  if (!opened->final_plaintext) return std::unexpected(invalid_data("the sealed copy is torn"));
  sealfile::StreamReader reader = sealfile::StreamReader::sealed(std::move(*file), std::move(*opened));
  // The source digest includes the 44 header bytes, but the stream holds only samples. For a
  // 1044-byte WAV the bare stream would yield 1000 bytes and never match; the view yields all
  // 1044.
  if (reader.wav_spec()) {
    sealfile::SessionAudioReader audio = sealfile::wrap_wav_reader(std::move(reader));
    return hash_reader(audio);
  }
  return hash_reader(reader);
}

}  // namespace

bool qualifies_as_line_file(std::string_view content) {
  if (content.empty() || content.back() != '\n') return false;
  const std::string_view body = content.substr(0, content.size() - 1);
  // The <= lets the loop look at an empty last line: "a\n\n" has the body "a\n", and the round
  // with start = 2 finds the empty line and refuses. A lone "\n" is refused the same way in the
  // first round.
  for (std::size_t start = 0; start <= body.size();) {
    const std::size_t end = std::min(body.find('\n', start), body.size());
    const std::string_view line = body.substr(start, end - start);
    // The empty test must stay first, since back() on an empty view is undefined.
    if (line.empty() || line.back() == '\r' || std::all_of(line.begin(), line.end(), is_ascii_white)) return false;
    start = end + 1;
  }
  return true;
}

base::IoResult<SealedCopy> write_sealed_copy(const std::filesystem::path& source, std::string_view relative,
                                             const std::filesystem::path& temp, const crypto::Key32& key) {
  // The lambda gathers every early return into one result, so the removal of a partial copy below
  // covers them all.
  base::IoResult<SealedCopy> copy = [&]() -> base::IoResult<SealedCopy> {
    if (extension_is(source, "jsonl")) {
      auto content = syncsafe::syncsafe_read(source);
      if (!content) return std::unexpected(std::move(content).error());
      const bool lines = qualifies_as_line_file(*content);
      base::IoResult<SealedCopy> written =
          lines ? write_line_copy(*content, relative, temp, key) : write_stream_copy(source, relative, temp, key);
      // The outcome is held in `written` so that the plain text is wiped after a failure as well
      // as after a success. When the content did not qualify, write_stream_copy read the source a
      // second time and its digest belongs to that second read.
      crypto::secure_zero(content->data(), content->size());
      return written;
    }
    return write_stream_copy(source, relative, temp, key);
  }();
  // The result of the removal is dropped so that the caller sees the error that stopped the copy,
  // even if no temporary was created yet.
  if (!copy) (void)syncsafe::syncsafe_remove_file(temp);
  return copy;
}

base::IoResult<crypto::Sha256Digest> read_back_sealed_copy(const std::filesystem::path& temp,
                                                           std::string_view relative, CopyKind kind,
                                                           const crypto::Key32& key) {
  return kind == CopyKind::Lines ? hash_lines_copy(temp, relative, key) : hash_stream_copy(temp, relative, key);
}

}  // namespace tavik::migrations
