/*
 * Moves session markers that lie directly in "imported" and "refused" to paths that also name a
 * device. For an import the device comes from the library session's manifest, for a refusal from
 * the marker's own text; a marker that gives no device is removed. Session-shaped entries directly
 * in "sessions" are removed first. The first step that fails ends the pass with an error, and what
 * was moved or removed before it stays so.
 */
#include <fmt/format.h>

#include "tavik/json/json.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_passes.h"
#include "tavik/sync/refusal.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

using foundation::AppError;

std::expected<void, AppError> as_io(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(AppError::io(std::move(result.error())));
  return {};
}

// A move into the device's folder, never through a planted link.
std::expected<void, AppError> relink(const std::filesystem::path& root, const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  // The destination contains a device name that was read from a file, so its path is checked
  // before anything moves.
  if (!link_free_below(root, to)) {
    return std::unexpected(AppError::io(fmt::format("move {}: a symbolic link is on the way", from.string())));
  }
  return as_io(move_into_place(from, to));
}

// The origin device a library manifest names, or none (not JSON, not an
// object, or no such text).
std::optional<std::string> origin_device_text(std::string_view manifest) {
  auto value = json::parse(manifest);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* device = value->find("origin_device");
  if (device == nullptr || !device->is_string()) return std::nullopt;
  return device->as_string();
}

}  // namespace

std::expected<std::uint64_t, AppError> relink_imported_sessions(const std::filesystem::path& root,
                                                                const std::filesystem::path& sessions) {
  std::uint64_t moved = 0;
  // Staged sessions lying directly in "sessions" belong to no device.
  for (const auto& [name, path] : list_dir_entries(root / "sessions")) {
    // Entries whose names lack the shape of a session id are left alone.
    if (has_session_id_shape(name)) TRY(as_io(remove_path_if_present(path)));
  }
  for (const auto& [session, path] : list_session_markers(root / "imported")) {
    auto manifest = sealfile::read_session_file_text(sessions / session / "manifest.json");
    // Only a missing manifest lets the marker go. Another read error stops the pass with the
    // marker still in place, since the device may yet be readable on a later run.
    if (!manifest && manifest.error().is(std::errc::no_such_file_or_directory)) {
      TRY(as_io(remove_path_if_present(path)));
      continue;
    }
    if (!manifest) {
      return std::unexpected(AppError::io(fmt::format("read the origin of {}: {}", session, manifest.error().to_string())));
    }
    if (const auto device = origin_device_text(*manifest)) {
      TRY(relink(root, path, imported_marker_path(root, *device, session)));
      ++moved;
    } else {
      TRY(as_io(remove_path_if_present(path)));
    }
  }
  for (const auto& [session, path] : list_session_markers(root / "refused")) {
    auto text = syncsafe::syncsafe_read(path);
    // A text that cannot be read is turned into the same failed result as one that does not parse,
    // so both end in removal below.
    auto refusal = text ? parse_refusal(*text) : json::Result<Refusal>(std::unexpected(json::Error("unreadable")));
    if (!refusal) {
      TRY(as_io(remove_path_if_present(path)));
      continue;
    }
    TRY(relink(root, path, refusal_path(root, refusal->device_id, session)));
    ++moved;
  }
  return moved;
}

}  // namespace tavik::sync
