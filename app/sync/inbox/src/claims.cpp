#include "tavik/sync/inbox/claims.h"

#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <shared_mutex>

#include "inbox_fs.h"
#include "staged_folder_lock.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

const json::Record<Claim>& json_record(json::Tag<Claim>) {
  static const json::Record<Claim> record("Claim", {
                                                       json::field<&Claim::inputs>("inputs"),
                                                       json::field<&Claim::content>("content"),
                                                       json::field<&Claim::kept>("kept"),
                                                       json::field<&Claim::held_audio>("held_audio"),
                                                       json::field<&Claim::live_only>("live_only").defaulted(),
                                                   });
  return record;
}

InboxResult write_claim(const std::filesystem::path& root, std::string_view device_id, std::string_view session,
                        const Claim& claim) {
  if (!is_session_id(session)) return std::unexpected(InboxError::BadName);
  const std::filesystem::path path = claim_path(root, device_id, session);
  if (!link_free_below(root, path)) return std::unexpected(InboxError::BadName);
  if (!syncsafe::syncsafe_create_dir_all(path.parent_path())) return std::unexpected(InboxError::Io);
  auto text = json::write(claim);
  if (!text || !syncsafe::syncsafe_write_atomic(path, *text)) return std::unexpected(InboxError::Io);
  return {};
}

std::optional<Claim> read_claim(const std::filesystem::path& root, std::string_view device_id,
                                std::string_view session) {
  auto text = syncsafe::syncsafe_read(claim_path(root, device_id, session));
  if (!text) return std::nullopt;
  auto claim = json::read<Claim>(*text);
  if (!claim) return std::nullopt;
  return std::move(*claim);
}

InboxResult remove_claim(const std::filesystem::path& root, std::string_view device_id, std::string_view session) {
  const std::filesystem::path path = claim_path(root, device_id, session);
  if (!link_free_below(root, path)) return std::unexpected(InboxError::BadName);
  if (inbox_fs::kind_of(path) == inbox_fs::Kind::File && !syncsafe::syncsafe_remove_file(path)) {
    return std::unexpected(InboxError::Io);
  }
  return {};
}

InboxResult remove_claim_and_staged(const std::filesystem::path& root, std::string_view device_id,
                                    std::string_view session) {
  if (!has_session_id_shape(session)) return std::unexpected(InboxError::BadName);
  const std::filesystem::path staged = staged_sessions_dir(root, device_id) / std::string(session);
  if (!link_free_below(root, staged)) return std::unexpected(InboxError::BadName);
  TRY(remove_claim(root, device_id, session));
  // After every store already under way; a later one makes the folder anew.
  std::unique_lock stores_held(staged_folder_lock());
  if (inbox_fs::kind_of(staged) == inbox_fs::Kind::Folder && !syncsafe::syncsafe_remove_dir_all(staged)) {
    return std::unexpected(InboxError::Io);
  }
  return {};
}

bool is_session_claimed(const std::filesystem::path& root, std::string_view device_id, std::string_view session) {
  if (!is_session_id(session)) return false;
  if (inbox_fs::is_dir_followed(staged_sessions_dir(root, device_id) / std::string(session))) return true;
  struct stat info {};
  return ::stat(claim_path(root, device_id, session).c_str(), &info) == 0;
}

bool claim_older_than(const std::filesystem::path& root, std::string_view device_id, std::string_view session,
                      std::uint64_t seconds, std::uint32_t nanoseconds) {
  struct stat info {};
  if (::stat(claim_path(root, device_id, session).c_str(), &info) != 0) return false;
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec written = info.st_mtim;
  if (written.tv_sec > now.tv_sec || (written.tv_sec == now.tv_sec && written.tv_nsec > now.tv_nsec)) return false;
  // The elapsed time as whole seconds and nanoseconds.
  std::uint64_t elapsed_seconds = static_cast<std::uint64_t>(now.tv_sec - written.tv_sec);
  std::int64_t elapsed_nanos = now.tv_nsec - written.tv_nsec;
  if (elapsed_nanos < 0) {
    elapsed_nanos += 1'000'000'000;
    --elapsed_seconds;
  }
  if (elapsed_seconds != seconds) return elapsed_seconds > seconds;
  return static_cast<std::uint64_t>(elapsed_nanos) > nanoseconds;
}

}  // namespace tavik::sync
