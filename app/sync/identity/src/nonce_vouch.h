#pragma once
// The vouch beside the nonce record, "….nonces.json.vouch": after each
// write of the record, one line that says the generation the record has
// reached and the last time its nonces were lost, under a MAC whose key
// only the sealed sync identity can give (replay_vouch_key). A copy of the
// record put back is found older than the vouch says, and a vouch cannot
// be made up or carried over from another identity. It costs one appended
// line a write, no key derivation, so every write has one: a kill leaves
// no write the vouch does not know.
//
// Each line is compact JSON ended by a line feed:
//   {"generation":7,"lost_at_unix":1700000000,"mac":"<base64 of 32 bytes>"}
// (lost_at_unix only when set). The MAC is HMAC-SHA256 over the nonce
// file's name, the generation and the loss time, each ended by a line
// feed (an empty text when no loss). The vouch is the highest generation
// and the latest loss of the lines whose MAC holds. A last line without
// its line feed was being appended when the program stopped, and its
// request was never answered: it is left out. The file is rewritten whole
// with its newest line alone once it outgrows VOUCH_BYTES_BEFORE_REWRITE.
//
// Durability: a line is appended after the record's own write is written
// out to the disk, and written out itself (not flushed), so it goes with
// the flush its request makes next, as the record's line does; a file
// system that commits in order never keeps the vouch without the write it
// vouches for.
//
// Thread contract: any thread; the guard's lock is held around the writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tavik/base/io_error.h"
#include "tavik/crypto/secret.h"
#include "tavik/sync/sync_identity.h"

namespace tavik::sync::detail {

// The vouch is rewritten whole with its newest line once it is larger.
inline constexpr std::uint64_t VOUCH_BYTES_BEFORE_REWRITE = 16 * 1024;

std::filesystem::path nonce_vouch_path(const std::filesystem::path& nonce_file);

struct VouchReading {
  // What the lines whose MAC holds vouch for (nothing when none does).
  ReplayMemory memory;
  // Whole lines that do not parse or whose MAC does not hold.
  std::size_t unverified = 0;
  // Larger than this program writes it: not read at all.
  bool oversized = false;
  // The file's size as read (0 when missing).
  std::uint64_t bytes = 0;
  // It ends in part of a line (a stop cut its append short): a line
  // appended after it would run on from that part, so the next write
  // writes the file whole.
  bool torn = false;
};

// Reads the vouch of the nonce file at `nonce_file`; a missing one vouches
// for nothing. The error says why it cannot be read.
std::expected<VouchReading, std::string> read_nonce_vouch(const std::filesystem::path& nonce_file,
                                                          const crypto::Key32& key);

// Appends the vouch for `memory`, or writes the vouch whole with it alone
// when `bytes_now` (the file's size as last read or written; 0 when
// missing, torn or not known) is past VOUCH_BYTES_BEFORE_REWRITE. The
// file's size after it.
base::IoResult<std::uint64_t> write_nonce_vouch(const std::filesystem::path& nonce_file, const crypto::Key32& key,
                                                const ReplayMemory& memory, std::uint64_t bytes_now);

}  // namespace tavik::sync::detail
