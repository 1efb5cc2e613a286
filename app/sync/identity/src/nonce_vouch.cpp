/*
 * Keeps a small file beside the nonce file whose lines each state a generation and a loss time
 * under an HMAC made with the caller's key. Reading merges every line whose MAC holds and counts
 * the others; writing appends a line until the size bound is reached, then replaces the file with
 * that one line. The size that a read or write reports is what the next write needs to choose
 * between the two.
 */
#include "nonce_vouch.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "nonce_journal.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/hash.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync::detail {

namespace {

using Path = std::filesystem::path;

struct VouchLine {
  std::uint64_t generation = 0;
  std::optional<std::int64_t> lost_at_unix;
  std::string mac;
};

const json::Record<VouchLine>& json_record(json::Tag<VouchLine>) {
  static const json::Record<VouchLine> record =
      json::Record<VouchLine>("NonceVouchLine",
                              {json::field<&VouchLine::generation>("generation"),
                               json::field<&VouchLine::lost_at_unix>("lost_at_unix").defaulted().omit_none(),
                               json::field<&VouchLine::mac>("mac")})
          .object_only();
  return record;
}

// A line of this program is far shorter; the slack lets a file just past
// the rewrite bound still read.
constexpr std::uint64_t VOUCH_LINE_SLACK_BYTES = 1024;

// The MAC covers the file's name without its directory, so lines still hold after the directory
// moves but not after the file is renamed. A missing loss time is an empty line, distinct from
// "0". Any change to this text makes the lines already written fail to verify.
crypto::Sha256Digest mac_of(const crypto::Key32& key, const Path& nonce_file, std::uint64_t generation,
                            std::optional<std::int64_t> lost_at_unix) {
  const std::string text = fmt::format("{}\n{}\n{}\n", nonce_file.filename().string(), generation,
                                       lost_at_unix ? std::to_string(*lost_at_unix) : std::string());
  return crypto::hmac_sha256(key.bytes(), crypto::as_bytes(text));
}

std::string line_of(const crypto::Key32& key, const Path& nonce_file, const ReplayMemory& memory) {
  const VouchLine line{.generation = memory.nonce_generation,
                       .lost_at_unix = memory.lost_at_unix,
                       .mac = base::base64_encode(mac_of(key, nonce_file, memory.nonce_generation, memory.lost_at_unix))};
  // Numbers and base64 only: the writer cannot fail on them.
  return json::write(line, json::Style::Compact).value_or(std::string{}) + "\n";
}

// Recomputes the MAC from the line's own numbers; a mac that is not base64 counts as a mismatch,
// not an error.
bool holds(const crypto::Key32& key, const Path& nonce_file, const VouchLine& line) {
  auto mac = base::base64_decode(line.mac);
  if (!mac) return false;
  const crypto::Sha256Digest expected = mac_of(key, nonce_file, line.generation, line.lost_at_unix);
  return crypto::constant_time_equal(*mac, expected);
}

}  // namespace

Path nonce_vouch_path(const Path& nonce_file) {
  Path vouch = nonce_file;
  vouch += ".vouch";
  return vouch;
}

std::expected<VouchReading, std::string> read_nonce_vouch(const Path& nonce_file, const crypto::Key32& key) {
  auto bytes = syncsafe::syncsafe_read_at_most(nonce_vouch_path(nonce_file),
                                               VOUCH_BYTES_BEFORE_REWRITE + VOUCH_LINE_SLACK_BYTES);
  if (!bytes) {
    // No vouch file gives an empty reading with zero bytes, which makes the next write a whole
    // one.
    if (bytes.error().is(std::errc::no_such_file_or_directory)) return VouchReading{};
    return std::unexpected(bytes.error().to_string());
  }
  VouchReading reading;
  if (!*bytes) {
    reading.oversized = true;
    // The true size is not known here. One past the read limit is over the rewrite bound, so
    // passing it on to write_nonce_vouch leads to a whole write.
    reading.bytes = VOUCH_BYTES_BEFORE_REWRITE + VOUCH_LINE_SLACK_BYTES + 1;
    return reading;
  }
  reading.bytes = (*bytes)->size();
  std::string_view text = whole_lines(**bytes);
  reading.torn = text.size() != (*bytes)->size();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    auto parsed = json::read<VouchLine>(line);
    if (!parsed || !holds(key, nonce_file, *parsed)) {
      // One bad line does not spoil the reading: it is counted and the lines after it are still
      // merged.
      ++reading.unverified;
      continue;
    }
    reading.memory = merged_replay_memory(
        reading.memory, {.nonce_generation = parsed->generation, .lost_at_unix = parsed->lost_at_unix, .extra = {}});
  }
  return reading;
}

base::IoResult<std::uint64_t> write_nonce_vouch(const Path& nonce_file, const crypto::Key32& key,
                                                const ReplayMemory& memory, std::uint64_t bytes_now) {
  const Path path = nonce_vouch_path(nonce_file);
  const std::string line = line_of(key, nonce_file, memory);
  // Zero means missing or unknown, so there is nothing to append to. The bound is inclusive: a
  // line that ends exactly on it is still appended.
  if (bytes_now > 0 && bytes_now + line.size() <= VOUCH_BYTES_BEFORE_REWRITE) {
    auto appended = syncsafe::syncsafe_append_existing(path, line, syncsafe::AppendOut::WrittenOut);
    if (appended) return bytes_now + line.size();
    // Gone, or part of the line may stand at its end: the whole file
    // takes its place.
  }
  // The earlier lines go with the old file, so `memory` has to carry everything worth keeping, not
  // just the latest change.
  if (auto written = syncsafe::syncsafe_write_atomic_before_flush(path, line); !written) {
    return std::unexpected(written.error());
  }
  return line.size();
}

}  // namespace tavik::sync::detail
