// Reading the JSON-lines files of a session line by line.
#include <algorithm>
#include <cstring>

#include "confined_location.h"
#include "folder_keys.h"
#include "io_errors.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sealfile {

namespace {

// The switch names every fault without a default; NotARecord breaks out to the shared return below
// it.
base::IoError record_error(LineFault fault) {
  switch (fault) {
    case LineFault::DidNotOpen:
      return io_error_into_custom(SealError::auth());
    case LineFault::Repeated:
      return detail::invalid_data("sealed record repeats an earlier record");
    case LineFault::NotARecord:
      break;
  }
  return detail::invalid_data("not a sealed record");
}

// Every line-feed-ended line, and a last line without one unless empty.
std::vector<SessionLine> split_plaintext(std::span<const std::uint8_t> text) {
  std::vector<SessionLine> lines;
  std::size_t start = 0;
  std::size_t number = 1;
  while (start < text.size()) {
    const auto* begin = text.data() + start;
    const auto* found = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', text.size() - start));
    const std::size_t end = found ? static_cast<std::size_t>(found - text.data()) : text.size();
    lines.push_back(SessionLine{.line_number = number++,
                                .record = crypto::SecretBytes(begin, text.data() + end),
                                .unterminated = found == nullptr});
    start = end + 1;
  }
  return lines;
}

}  // namespace

base::IoResult<std::vector<SessionLine>> read_session_lines(const std::filesystem::path& path) {
  auto located = detail::confined_location(path);
  if (!located) return std::unexpected(std::move(located).error());
  auto opened = open_session_file_read(path);
  if (!opened) return std::unexpected(std::move(opened).error());
  // A record file outside a session also takes this branch, where read_session_file turns it down
  // with an error.
  if (opened->kind != FileKind::SealedLines || !*located) {
    // Plain or a sealed stream (a rewritten JSON-lines file): whole-file
    // rules, then lines.
    auto plaintext = read_session_file(path);
    if (!plaintext) return std::unexpected(std::move(plaintext).error());
    return split_plaintext(*plaintext);
  }
  auto stored = syncsafe::syncsafe_read(path);
  if (!stored) return std::unexpected(std::move(stored).error());
  const auto& location = **located;
  // All folder keys are tried at once, and a failed lookup is kept in the list instead of ending
  // the read.
  detail::FolderKeyList keys = detail::folder_key_list(location.folder);
  std::vector<LineRecord> records = open_sealed_records(keys.keys, crypto::as_bytes(location.relative), *stored);

  const bool any_opened =
      std::any_of(records.begin(), records.end(), [](const LineRecord& r) { return r.plaintext.has_value(); });
  const bool any_failed =
      std::any_of(records.begin(), records.end(), [](const LineRecord& r) { return r.fault == LineFault::DidNotOpen; });
  // The lookup error stands for the whole file if nothing opened and either a record failed or
  // there was no key at all. If one of five records opens, the other four are reported one by one
  // instead.
  if (keys.lookup_error && !any_opened && (any_failed || keys.keys.empty())) {
    return std::unexpected(io_error_into_custom(*keys.lookup_error));
  }
  std::vector<SessionLine> lines;
  lines.reserve(records.size());
  for (LineRecord& record : records) {
    SessionLine& line = lines.emplace_back();
    // Each record keeps its stored line number, and failed ones stay in place as errors. This
    // differs from read_session_file_sealed, which leaves them out.
    line.line_number = record.line_number;
    line.unterminated = record.unterminated;
    if (record.plaintext) {
      line.record = std::move(*record.plaintext);
    } else {
      // A record with neither plaintext nor fault is reported as not being a record.
      line.record = std::unexpected(record_error(record.fault.value_or(LineFault::NotARecord)));
    }
  }
  return lines;
}

}  // namespace tavik::sealfile
