#include "tavik/sync/inbox/inbox_files.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "inbox_fs.h"
#include "log_targets.h"
#include "session_file_steps.h"
#include "staged_folder_lock.h"
#include "tavik/base/log.h"
#include "tavik/sealfile/envelope.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/content_digest.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/envelope_v2.h"

namespace tavik::sync {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The size and digest checks every store makes, in their order.
InboxResult check_body(std::string_view named_digest, std::span<const std::uint8_t> body, std::uint64_t max_bytes) {
  return session_file_steps::check_received(body.size(), [body] { return content_digest(body); }, named_digest,
                                            max_bytes);
}

InboxResult make_parent(const std::filesystem::path& path) {
  if (!syncsafe::syncsafe_create_dir_all(path.parent_path())) return std::unexpected(InboxError::Io);
  return {};
}

InboxResult write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (!syncsafe::syncsafe_write_atomic(path, as_text(bytes))) return std::unexpected(InboxError::Io);
  return {};
}

// The device's "device" file, written once with its first staged file.
InboxResult ensure_device_marker(const std::filesystem::path& root, std::string_view device_id) {
  const std::filesystem::path folder = staged_sessions_dir(root, device_id);
  const std::filesystem::path marker = folder / "device";
  if (inbox_fs::kind_of(marker) == inbox_fs::Kind::File) return {};
  if (!syncsafe::syncsafe_create_dir_all(folder)) return std::unexpected(InboxError::Io);
  if (!syncsafe::syncsafe_write_atomic(marker, device_id)) return std::unexpected(InboxError::Io);
  return {};
}

// The stored bytes of a file, opened when it is a TSE1 envelope. `what`
// fills the log line when it does not open.
std::optional<crypto::SecretBytes> open_stored(const std::filesystem::path& path, std::string_view context,
                                               std::string_view log_kind, std::string_view part,
                                               std::string_view name) {
  auto stored = syncsafe::syncsafe_read(path);
  if (!stored) return std::nullopt;
  const auto bytes = crypto::as_bytes(*stored);
  if (!is_tse1(bytes)) {
    crypto::SecretBytes out(bytes.begin(), bytes.end());
    crypto::secure_zero(stored->data(), stored->size());
    return out;
  }
  auto opened = sealfile::open_sealed_envelope(crypto::as_bytes(context), bytes);
  if (!opened) {
    TAVIK_LOG_WARN(log_target::INBOX, "sync: {} open {}/{}: {}", log_kind, part, name, opened.error().to_string());
    return std::nullopt;
  }
  return std::move(*opened);
}

}  // namespace

bool is_tse1(std::span<const std::uint8_t> bytes) { return bytes.size() > 3 && as_text(bytes).starts_with("TSE1"); }

InboxResult store_inbox_file(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                             std::string_view name, std::string_view named_digest, std::span<const std::uint8_t> body,
                             std::uint64_t max_body_bytes) {
  const auto path = inbox_record_path(root, device_id, kind, name);
  if (!path || !link_free_below(root, *path)) return std::unexpected(InboxError::BadName);
  TRY(check_body(named_digest, body, max_body_bytes));
  std::vector<std::uint8_t> sealed;
  std::span<const std::uint8_t> to_write = body;
  if (!vault::parse_envelope_v2(as_text(body))) {
    const auto public_key = sealfile::current_content_public_key();
    if (!public_key) {
      TAVIK_LOG_WARN(log_target::INBOX, "sync: record seal {}/{}: {}", kind, name,
                     sealfile::SealError::no_content_key().to_string());
      return std::unexpected(InboxError::Io);
    }
    const std::string context = record_file_context(device_id, kind, name);
    sealed = sealfile::seal_envelope(*public_key, crypto::as_bytes(context), body);
    to_write = sealed;
  }
  TRY(make_parent(*path));
  return write_whole(*path, to_write);
}

namespace session_file_steps {

std::expected<std::filesystem::path, InboxError> target(const std::filesystem::path& root, std::string_view device_id,
                                                        std::string_view session, std::string_view name) {
  if (name.ends_with(".plaintext")) return std::unexpected(InboxError::BadName);
  auto path = session_file_path(root, device_id, session, name);
  if (!path || !link_free_below(root, *path)) return std::unexpected(InboxError::BadName);
  return std::move(*path);
}

InboxResult prepare_folders(const std::filesystem::path& root, std::string_view device_id,
                            const std::filesystem::path& target) {
  TRY(ensure_device_marker(root, device_id));
  return make_parent(target);
}

InboxError seal_failed(std::string_view session, std::string_view name, std::string_view error) {
  TAVIK_LOG_WARN(log_target::INBOX, "sync: inbox seal {}/{}: {}", session, name, error);
  return InboxError::Io;
}

InboxError write_failed(std::string_view session, std::string_view name, std::string_view error) {
  TAVIK_LOG_WARN(log_target::INBOX, "sync: inbox write {}/{}: {}", session, name, error);
  return InboxError::Io;
}

}  // namespace session_file_steps

InboxResult store_inbox_session_file(const std::filesystem::path& root, std::string_view device_id,
                                     std::string_view session, std::string_view name, std::string_view named_digest,
                                     std::span<const std::uint8_t> body, std::uint64_t max_body_bytes) {
  const auto path = TRY(session_file_steps::target(root, device_id, session, name));
  TRY(check_body(named_digest, body, max_body_bytes));
  std::vector<std::uint8_t> sealed;
  std::span<const std::uint8_t> to_write = body;
  if (!vault::parse_envelope_v2(as_text(body))) {
    const std::string context = session_file_context(device_id, session, name);
    auto made = sealfile::seal_envelope_to_content_key(crypto::as_bytes(context), body);
    if (!made) return std::unexpected(session_file_steps::seal_failed(session, name, made.error().to_string()));
    sealed = std::move(*made);
    to_write = sealed;
  }
  // No staged folder is removed from its making until the file is in it.
  std::shared_lock staged(staged_folder_lock());
  TRY(session_file_steps::prepare_folders(root, device_id, path));
  if (auto written = syncsafe::syncsafe_write_atomic(path, as_text(to_write)); !written) {
    return std::unexpected(session_file_steps::write_failed(session, name, written.error().to_string()));
  }
  return {};
}

std::optional<crypto::SecretBytes> open_inbox_file(const std::filesystem::path& root, std::string_view device_id,
                                                   std::string_view kind, std::string_view name) {
  const auto path = inbox_record_path(root, device_id, kind, name);
  if (!path) return std::nullopt;
  return open_stored(*path, record_file_context(device_id, kind, name), "record", kind, name);
}

std::optional<crypto::SecretBytes> open_inbox_session_file(const std::filesystem::path& root,
                                                           std::string_view device_id, std::string_view session,
                                                           std::string_view name) {
  const auto path = session_file_path(root, device_id, session, name);
  if (!path) return std::nullopt;
  return open_stored(*path, session_file_context(device_id, session, name), "inbox", session, name);
}

bool inbox_record_matches(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                          std::string_view name, std::string_view digest) {
  const auto opened = open_inbox_file(root, device_id, kind, name);
  return opened && content_digest(*opened) == digest;
}

bool inbox_session_file_matches(const std::filesystem::path& root, std::string_view device_id,
                                std::string_view session, std::string_view name, std::string_view digest) {
  const auto opened = open_inbox_session_file(root, device_id, session, name);
  return opened && content_digest(*opened) == digest;
}

InboxResult write_plaintext_digest(const std::filesystem::path& root, std::string_view device_id,
                                   std::string_view session, std::string_view name,
                                   const std::optional<std::string>& digest) {
  const auto described = session_file_path(root, device_id, session, name);
  const auto path = session_file_path(root, device_id, session, fmt::format("{}.plaintext", name));
  if (!described || !path || !link_free_below(root, *path)) return std::unexpected(InboxError::BadName);
  std::shared_lock staged(staged_folder_lock());
  if (digest) {
    // The staged file went with its folder (an import finished since it
    // was stored): there is nothing to describe.
    if (!inbox_fs::is_regular_file_followed(*described)) return {};
    if (!syncsafe::syncsafe_write_atomic(*path, *digest)) return std::unexpected(InboxError::Io);
    return {};
  }
  if (inbox_fs::kind_of(*path) == inbox_fs::Kind::File && !syncsafe::syncsafe_remove_file(*path)) {
    return std::unexpected(InboxError::Io);
  }
  return {};
}

std::optional<std::string> read_plaintext_digest(const std::filesystem::path& root, std::string_view device_id,
                                                 std::string_view session, std::string_view name) {
  const auto path = session_file_path(root, device_id, session, fmt::format("{}.plaintext", name));
  if (!path) return std::nullopt;
  auto text = syncsafe::syncsafe_read_to_string(*path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace tavik::sync
