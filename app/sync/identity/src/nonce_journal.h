#pragma once
// The journal beside the nonce file: what the file's own form leaves out
// (the record's generation and the time nonces were last lost) and every
// nonce accepted since the file was last written, one line each, so that a
// request appends one line instead of rewriting the record.
//
// Each line is compact JSON ended by a line feed:
//   {"snapshot":"sha256:…","generation":7,"lost_at_unix":1700000000}
//     a base: the nonce file whose bytes have this digest holds the record
//     at this generation (lost_at_unix only when set);
//   {"device":"D","nonce":"N"}
//     one nonce accepted since: one generation on.
// The record is the nonce file with the entries after the last base that
// names it. A nonce file that no base names is not the file the journal
// extends (restored from an older copy, or replaced). A last line without
// its line feed was being appended when the program stopped: its request
// was never answered, so it is left out.
//
// Thread contract: pure functions, any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/sync/nonce_records.h"

namespace tavik::sync::detail {

// The line that says the nonce file of these bytes holds `record`.
std::string journal_base_line(std::string_view file_bytes, std::uint64_t generation,
                              std::optional<std::int64_t> lost_at_unix);
// The line of one accepted nonce.
std::string journal_entry_line(std::string_view device_id, std::string_view nonce);

struct JournalReading {
  // Whether a base names the nonce file: false when none does.
  bool matched = false;
  // The record: the nonce file's nonces with the entries after the base
  // that names it, its generation and loss time. When no base names the
  // file, every entry is added, and the generation is the newest a base
  // gives.
  NonceSet nonces;
  // A last line without its line feed was left out.
  bool torn = false;
};

// Reads the journal's text over the nonce file's record (`file`, read from
// `file_bytes`). The error text names the first line that is neither a
// base nor an entry, or a journal that does not start with a base.
std::expected<JournalReading, std::string> read_journal(std::string_view text, std::string_view file_bytes,
                                                        NonceSet file);

// The text up to and with its last line feed: what stays of a journal
// whose last line was torn.
std::string_view whole_lines(std::string_view text);

}  // namespace tavik::sync::detail
