/*
 * Records that a phone session was deleted and clears away what the inbox still holds for it. A
 * deletion made on the desktop takes the next number from a counter file, is signed and is stored.
 * One sent by a phone is verified first, and may also remove the library folder made from that
 * session. Both paths meet in entomb_session, which empties the inbox of the session before it
 * writes the stone, and both clear the import marker only once the stone is written.
 */
#include "tavik/sync/inbox/tombstones.h"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "inbox_fs.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/editing/session_folder_checks.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/foundation/app_error.h"
#include "tavik/sync/identity/request_signing.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/link_labels.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

// Used for the counter's warning alone; the other log lines here go to log_target::EXCHANGE.
constexpr std::string_view COUNTER_LOG_TARGET = "sync::inbox";

std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  // A character outside SPACE is known to exist here, so the second search cannot fail. For "
  // 41\n" first is 1 and the last match is 2, which gives length 2 and "41".
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

std::optional<std::uint64_t> read_counter(std::string_view text) {
  text = trim(text);
  // std::from_chars does not accept a leading plus sign, so one is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops early and is refused, as is a value too large
  // for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Removes a real folder with everything in it; an absent one is done.
InboxResult remove_folder_if_real(const std::filesystem::path& root, const std::filesystem::path& folder) {
  if (!link_free_below(root, folder)) return std::unexpected(InboxError::BadName);
  // Anything at this path that is not a real folder is left in place and still counts as success.
  if (inbox_fs::kind_of(folder) == inbox_fs::Kind::Folder && !syncsafe::syncsafe_remove_dir_all(folder)) {
    return std::unexpected(InboxError::Io);
  }
  return {};
}

// A failure is only logged: the callers have stored the stone by now, and a leftover marker does
// not change their result.
void clear_marker(const std::filesystem::path& root, std::string_view device_id, std::string_view library_session) {
  if (auto removed = remove_imported_marker(root, device_id, library_session); !removed) {
    TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: import record {} not cleared: {}", library_session,
                   inbox_error_name(removed.error()));
  }
}

}  // namespace

// Signing and verifying both build their text here, so the two must stay byte for byte the same.
// Session S with seq 7 gives three lines, the label, S and 7, with no line feed at the end. Any
// change to the layout makes stones signed before it fail to verify.
std::string tombstone_signing_text(std::string_view session, std::uint64_t seq) {
  return fmt::format("{}\n{}\n{}", labels::TOMBSTONE, session, seq);
}

TombstoneRecord sign_tombstone(std::string_view session, std::uint64_t seq, std::string_view origin,
                               const SigningKey& key) {
  const std::string text = tombstone_signing_text(session, seq);
  return TombstoneRecord{.v = 1,
                         .session = std::string(session),
                         .seq = seq,
                         .origin = std::string(origin),
                         .sig_b64 = sign_b64(key, crypto::as_bytes(text))};
}

bool verify_tombstone(const TombstoneRecord& record, std::string_view public_key_b64) {
  // The format and the id are checked before the signature, so a record of another version is
  // refused whatever its signature says.
  if (record.v != 1 || !is_session_id(record.session)) return false;
  const std::string text = tombstone_signing_text(record.session, record.seq);
  return verify_request_signature(public_key_b64, record.sig_b64, crypto::as_bytes(text));
}

json::Result<TombstoneRecord> read_tombstone_record(std::string_view bytes) { return json::read<TombstoneRecord>(bytes); }

// The file holds the last number handed out, not the next one: with "41" stored, this stores and
// returns 42. Without a file the first number is 1.
std::uint64_t next_tombstone_seq(const std::filesystem::path& root) {
  std::uint64_t next = 1;
  if (auto text = syncsafe::syncsafe_read(root / "tombstone_seq")) {
    // Adding one to UINT64_MAX would wrap to 0, so that value leaves next at 1, as does text that
    // is not a number.
    if (const auto last = read_counter(*text); last && *last != UINT64_MAX) next = *last + 1;
  }
  (void)syncsafe::syncsafe_create_dir_all(root);
  if (auto saved = syncsafe::syncsafe_write_atomic(root / "tombstone_seq", fmt::format("{}", next)); !saved) {
    TAVIK_LOG_WARN(COUNTER_LOG_TARGET, "sync: tombstone counter not saved: {}", saved.error().to_string());
  }
  return next;
}

// The stone is written last, so it never stands for a session whose removal steps failed. A
// failing step returns at once and what was removed before it stays removed; a repeated call can
// pick up from there, since an absent records folder counts as done.
InboxResult entomb_session(const std::filesystem::path& root, std::string_view session, std::string_view device_id,
                           std::string_view record_bytes) {
  if (!is_session_id(session)) return std::unexpected(InboxError::BadName);
  const std::filesystem::path stone = tombstone_path(root, session, device_id);
  if (!link_free_below(root, stone)) return std::unexpected(InboxError::BadName);
  TRY(remove_claim_and_staged(root, device_id, session));
  TRY(remove_refusal(root, device_id, session));
  TRY(remove_folder_if_real(root, root / "records" / device_inbox_folder(device_id) / std::string(session)));
  if (!syncsafe::syncsafe_create_dir_all(stone.parent_path())) return std::unexpected(InboxError::Io);
  if (!syncsafe::syncsafe_write_atomic(stone, record_bytes)) return std::unexpected(InboxError::Io);
  return {};
}

// The stone carries the phone's session id, while the marker is filed under the library's.
// device_id selects the phone's inbox and own_device_id goes into the record as its origin. The
// number is taken before anything can fail, so a failed attempt can leave a gap in the sequence.
bool write_desktop_tombstone(const std::filesystem::path& root, std::string_view phone_session,
                             std::string_view library_session, std::string_view device_id,
                             std::string_view own_device_id, const SigningKey& key) {
  const std::uint64_t seq = next_tombstone_seq(root);
  auto bytes = serialize_tombstone_record(sign_tombstone(phone_session, seq, own_device_id, key));
  InboxResult recorded = bytes ? entomb_session(root, phone_session, device_id, *bytes)
                               : std::unexpected(InboxError::Io);
  if (!recorded) {
    TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: tombstone {} not recorded: {}", phone_session,
                   inbox_error_name(recorded.error()));
    return false;
  }
  clear_marker(root, device_id, library_session);
  return true;
}

TombstoneOutcome apply_phone_tombstone(const std::filesystem::path& root, const std::filesystem::path& sessions_folder,
                                       const OriginMap& origins, std::string_view device_id,
                                       const TombstoneRecord& record, std::string_view public_key_b64) {
  if (!verify_tombstone(record, public_key_b64)) return TombstoneOutcome::Refused;
  // The stone is made from the parsed record, not from the bytes received. Doing it before any
  // removal means a record that cannot be written out costs no library folder.
  auto bytes = serialize_tombstone_record(record);
  if (!bytes) return TombstoneOutcome::Refused;

  // Held until return, so the origin that is read still applies when the folder is removed, as far
  // as other holders of this lock are concerned.
  std::lock_guard lock(finalize::session_folder_lock());
  const std::string library_session = nested_map_get(origins, device_id, record.session);
  const std::filesystem::path folder = sessions_folder / library_session;
  bool clear_library_marker = false;
  const OriginDevice origin = origin_device_of(folder);
  // Without a readable origin it is unknown whose session this is, so nothing is touched and no
  // stone is written.
  if (std::holds_alternative<OriginUnreadable>(origin)) {
    TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: tombstone {} waits: {} cannot be read", record.session,
                   library_session);
    return TombstoneOutcome::NotSettled;
  }
  if (const auto* named = std::get_if<std::string>(&origin)) {
    // Only the device the folder names as its origin may have it removed. For another device the
    // folder and its marker stay, yet the stone is still recorded and the result is Applied.
    if (*named == device_id) {
      // As the library's own deletion: a session that a finalize, a pass,
      // a cut or its recovery works on keeps its folder until it is done,
      // and holding its slot keeps one from starting on a folder going away.
      const auto held = finalize::claim_session_for_pass(library_session);
      if (!held) {
        TAVIK_LOG_INFO(log_target::EXCHANGE, "sync: tombstone {} waits: {} is still being processed", record.session,
                       library_session);
        return TombstoneOutcome::NotSettled;
      }
      // The slot in held is released at the end of this block, before the stone is written; the
      // folder lock stays.
      if (auto removed = editing::remove_session_folder(sessions_folder, folder); !removed) {
        TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: session {} not removed: {}", library_session,
                       foundation::display_app_error(removed.error()));
        return TombstoneOutcome::NotSettled;
      }
      clear_library_marker = true;
    } else {
      TAVIK_LOG_INFO(log_target::EXCHANGE, "sync: {} stays: its manifest does not name {}", library_session, device_id);
    }
  } else {
    clear_library_marker = true;  // no library session: only its marker may be left
  }
  // The library folder may already be gone when this fails. A later try then finds no library
  // session, takes the last branch above and still clears the marker.
  if (auto recorded = entomb_session(root, record.session, device_id, *bytes); !recorded) {
    TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: tombstone {} not recorded: {}", record.session,
                   inbox_error_name(recorded.error()));
    return TombstoneOutcome::NotSettled;
  }
  if (clear_library_marker) clear_marker(root, device_id, library_session);
  return TombstoneOutcome::Applied;
}

}  // namespace tavik::sync
