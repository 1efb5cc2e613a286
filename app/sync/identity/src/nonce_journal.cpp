/*
 * Writes the two kinds of journal line and reads a journal back over the nonce file it extends.
 * read_journal goes through the whole lines once, collecting entries and starting afresh at each
 * base whose digest matches the file's bytes, then adds what is left to the file's nonces. A
 * journal without a matching base is still a result, with `matched` false; a line that cannot be
 * understood fails the whole reading.
 */
#include "nonce_journal.h"

#include <algorithm>

#include <fmt/format.h>

#include "tavik/json/json.h"
#include "tavik/sync/content_digest.h"

namespace tavik::sync::detail {

namespace {

// One line of either kind; which members it holds tells which.
struct JournalLine {
  std::optional<std::string> snapshot;
  std::optional<std::uint64_t> generation;
  std::optional<std::int64_t> lost_at_unix;
  std::optional<std::string> device;
  std::optional<std::string> nonce;
};

// Unset members are left out on writing and may be absent on reading, which is how one record
// serves both kinds of line.
const json::Record<JournalLine>& json_record(json::Tag<JournalLine>) {
  static const json::Record<JournalLine> record =
      json::Record<JournalLine>("NonceJournalLine",
                                {json::field<&JournalLine::snapshot>("snapshot").defaulted().omit_none(),
                                 json::field<&JournalLine::generation>("generation").defaulted().omit_none(),
                                 json::field<&JournalLine::lost_at_unix>("lost_at_unix").defaulted().omit_none(),
                                 json::field<&JournalLine::device>("device").defaulted().omit_none(),
                                 json::field<&JournalLine::nonce>("nonce").defaulted().omit_none()})
          .object_only();
  return record;
}

std::string line_text(const JournalLine& line) {
  // Texts and numbers only: the writer cannot fail on them.
  return json::write(line, json::Style::Compact).value_or(std::string{}) + "\n";
}

std::string digest_of(std::string_view bytes) {
  return content_digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string journal_base_line(std::string_view file_bytes, std::uint64_t generation,
                              std::optional<std::int64_t> lost_at_unix) {
  return line_text({.snapshot = digest_of(file_bytes),
                    .generation = generation,
                    .lost_at_unix = lost_at_unix,
                    .device = std::nullopt,
                    .nonce = std::nullopt});
}

std::string journal_entry_line(std::string_view device_id, std::string_view nonce) {
  return line_text({.snapshot = std::nullopt,
                    .generation = std::nullopt,
                    .lost_at_unix = std::nullopt,
                    .device = std::string(device_id),
                    .nonce = std::string(nonce)});
}

// "a\nb" gives "a\n"; a text without a line feed gives an empty view.
std::string_view whole_lines(std::string_view text) {
  const std::size_t last = text.rfind('\n');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::expected<JournalReading, std::string> read_journal(std::string_view text, std::string_view file_bytes,
                                                        NonceSet file) {
  const std::string digest = digest_of(file_bytes);
  JournalReading reading;
  reading.torn = whole_lines(text).size() != text.size();
  text = whole_lines(text);
  // The entries since the last base that names the file (all of them
  // while none does), and that base.
  std::vector<std::pair<std::string, std::string>> entries;
  std::optional<JournalLine> base;
  std::uint64_t newest_generation = 0;
  std::optional<std::int64_t> newest_loss;
  std::size_t number = 0;
  while (!text.empty()) {
    // A line feed is always found here, since whole_lines left text that is empty or ends in one.
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++number;
    auto parsed = json::read<JournalLine>(line);
    if (!parsed) return std::unexpected(fmt::format("journal line {}: {}", number, parsed.error().to_string()));
    if (parsed->snapshot && parsed->generation && !parsed->device && !parsed->nonce) {
      // The newest values are gathered from every base, matching or not, and before the move below
      // empties the line. They are used only when no base matches.
      newest_generation = std::max(newest_generation, *parsed->generation);
      if (parsed->lost_at_unix) newest_loss = std::max(newest_loss.value_or(*parsed->lost_at_unix), *parsed->lost_at_unix);
      if (*parsed->snapshot == digest) {
        base = std::move(*parsed);
        // The file already holds the entries before its own base. Take base A at 5, two nonces,
        // then base B at 7: if the file is B the entries are dropped and the generation is 7. If
        // the file is still A, because the write stopped before the new file stood, base B changes
        // nothing and the two nonces count on from 5, which gives 7 as well.
        entries.clear();
      }
    } else if (number > 1 && parsed->device && parsed->nonce && !parsed->snapshot && !parsed->generation) {
      entries.emplace_back(std::move(*parsed->device), std::move(*parsed->nonce));
    } else {
      return std::unexpected(fmt::format("journal line {} is neither a base nor a nonce", number));
    }
  }
  // Reached for an empty journal and for one that holds nothing but a torn line.
  if (number == 0) return std::unexpected(std::string("the journal holds no base"));
  reading.matched = base.has_value();
  reading.nonces = std::move(file);
  for (auto& [device, nonce] : entries) reading.nonces.seen[std::move(device)].insert(std::move(nonce));
  if (base) {
    // Each entry line is one generation, so a base at 7 with three entries after it gives 10.
    reading.nonces.generation = *base->generation + entries.size();
    reading.nonces.lost_at_unix = base->lost_at_unix;
  } else {
    // Without a matching base there is no point to count entries from, so the newest generation
    // stands as it is.
    reading.nonces.generation = newest_generation;
    reading.nonces.lost_at_unix = newest_loss;
  }
  return reading;
}

}  // namespace tavik::sync::detail
