/*
 * Seals and opens text files made of a header line and one base64 record per line, each record
 * being a nonce followed by the AEAD output. record_lines splits the text, open_sealed_records
 * tries the candidate keys and gives every non-empty line a plaintext or a fault, and
 * read_sealed_lines reduces that to plaintexts and counts. A bad line does not stop the lines
 * after it from being read.
 */
#include "tavik/sealfile/sealed_lines.h"

#include <algorithm>
#include <array>
#include <set>

#include "tavik/base/base64.h"
#include "tavik/sealfile/aead.h"
#include "tavik/sealfile/stream_format.h"

namespace tavik::sealfile {

namespace {

constexpr std::size_t NONCE_BYTES = 12;
// After the 12-byte nonce this leaves at least 16 bytes for aead_open, and it keeps the copy and
// subspan in open_decoded within bounds.
constexpr std::size_t MIN_RECORD_BYTES = 28;

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct RecordLine {
  // Points into the text given to record_lines, which must outlive it.
  std::string_view text;
  std::size_t line_number = 0;
  // Set when the text ends before a line feed, as after an append that was cut short.
  bool unterminated = false;
};

// Splits the text after the header into its non-empty lines; nothing when
// the header line is not exactly "TSR1 1".
std::optional<std::vector<RecordLine>> record_lines(std::string_view text) {
  const std::size_t first_end = text.find('\n');
  const std::string_view header = without_cr(text.substr(0, first_end));
  if (header != LINE_FILE_HEADER) return std::nullopt;
  std::vector<RecordLine> lines;
  // A bare header is a valid file with no records, which callers can tell apart from a wrong
  // header.
  if (first_end == std::string_view::npos) return lines;
  std::size_t start = first_end + 1;
  std::size_t number = 2;
  while (start < text.size()) {
    const std::size_t found = text.find('\n', start);
    // npos is the largest size_t, so a last line without a line feed ends at text.size(); start
    // then passes the end and the loop stops.
    const std::size_t end = std::min(found, text.size());
    const std::string_view line = without_cr(text.substr(start, end - start));
    if (!line.empty()) lines.push_back({line, number, found == std::string_view::npos});
    start = end + 1;
    ++number;
  }
  return lines;
}

std::optional<crypto::SecretBytes> open_decoded(const crypto::Key32& key, std::span<const std::uint8_t> context,
                                                std::span<const std::uint8_t> decoded) {
  Nonce nonce;
  // Relies on the caller having checked that decoded holds at least MIN_RECORD_BYTES.
  std::copy_n(decoded.begin(), NONCE_BYTES, nonce.begin());
  auto opened = aead_open(key, nonce, context, decoded.subspan(NONCE_BYTES));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

}  // namespace

FileKind classify_sealed_file(std::span<const std::uint8_t> first_bytes) {
  return classify_sealed_file(std::string_view(reinterpret_cast<const char*>(first_bytes.data()), first_bytes.size()));
}

FileKind classify_sealed_file(std::string_view first_bytes) {
  if (first_bytes.size() < 4) return FileKind::Plain;
  const std::string_view magic = first_bytes.substr(0, 4);
  if (magic == "TSS1") return FileKind::SealedStream;
  if (magic == "TSR1") return FileKind::SealedLines;
  return FileKind::Plain;
}

std::string seal_line(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                      std::span<const std::uint8_t> plaintext) {
  // A nonce must not be used twice under one key, so each call draws its own; sealing the same
  // plaintext twice gives different lines.
  const Nonce nonce = random_nonce();
  std::vector<std::uint8_t> record(nonce.begin(), nonce.end());
  const std::vector<std::uint8_t> sealed = aead_seal(session_key, nonce, context, plaintext);
  record.insert(record.end(), sealed.begin(), sealed.end());
  return base::base64_encode(record);
}

std::optional<crypto::SecretBytes> open_line(const crypto::Key32& session_key, std::span<const std::uint8_t> context,
                                             std::string_view record) {
  auto decoded = base::base64_decode(record);
  if (!decoded || decoded->size() < MIN_RECORD_BYTES) return std::nullopt;
  return open_decoded(session_key, context, *decoded);
}

std::vector<LineRecord> open_sealed_records(std::span<const crypto::Key32> candidate_keys,
                                            std::span<const std::uint8_t> context, std::string_view text) {
  std::vector<LineRecord> records;
  const auto lines = record_lines(text);
  if (!lines) return records;
  records.reserve(lines->size());
  // Every record a writer appends draws a fresh random nonce, so a nonce
  // seen twice means a record was copied in from elsewhere in the file.
  std::set<Nonce> nonces;
  // Index of the key that opened a record most recently. It is tried first because neighbouring
  // lines often share a key: once key 2 opens a line, the next line starts with key 2. With no
  // candidate keys the size test fails and each well-formed record ends as DidNotOpen.
  std::size_t preferred = 0;
  for (const RecordLine& line : *lines) {
    LineRecord& record = records.emplace_back();
    record.line_number = line.line_number;
    record.unterminated = line.unterminated;
    auto decoded = base::base64_decode(line.text);
    if (!decoded || decoded->size() < MIN_RECORD_BYTES) {
      record.fault = LineFault::NotARecord;
      continue;
    }
    std::optional<crypto::SecretBytes> opened;
    if (preferred < candidate_keys.size()) opened = open_decoded(candidate_keys[preferred], context, *decoded);
    for (std::size_t i = 0; !opened && i < candidate_keys.size(); ++i) {
      if (i == preferred) continue;
      opened = open_decoded(candidate_keys[i], context, *decoded);
      if (opened) preferred = i;
    }
    if (!opened) {
      record.fault = LineFault::DidNotOpen;
      continue;
    }
    Nonce nonce;
    std::copy_n(decoded->begin(), NONCE_BYTES, nonce.begin());
    // Nonces are noted only for records that opened, so a forged or damaged line cannot make a
    // later genuine one count as a repeat. The first occurrence keeps its plaintext.
    if (!nonces.insert(nonce).second) {
      record.fault = LineFault::Repeated;
      continue;
    }
    record.plaintext = std::move(opened);
  }
  return records;
}

SealedLines read_sealed_lines(std::span<const crypto::Key32> candidate_keys, std::span<const std::uint8_t> context,
                              std::string_view text) {
  SealedLines result;
  // Order is kept, and a line with the fault NotARecord adds to neither count.
  for (LineRecord& record : open_sealed_records(candidate_keys, context, text)) {
    if (record.plaintext) {
      result.lines.push_back(std::move(*record.plaintext));
    } else if (record.fault == LineFault::DidNotOpen) {
      ++result.unreadable;
    } else if (record.fault == LineFault::Repeated) {
      ++result.repeated;
    }
  }
  return result;
}

std::optional<std::size_t> find_line_file_key(std::span<const crypto::Key32> candidate_keys,
                                              std::span<const std::uint8_t> context, std::string_view text) {
  const auto lines = record_lines(text);
  if (!lines || lines->empty()) return std::nullopt;
  for (std::size_t i = 0; i < candidate_keys.size(); ++i) {
    // Only the first record is tested, so the result names the key of that line; later lines may
    // be sealed under another.
    if (open_line(candidate_keys[i], context, lines->front().text)) return i;
  }
  return std::nullopt;
}

}  // namespace tavik::sealfile
