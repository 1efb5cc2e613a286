/*
 * Finds which library session belongs to a phone's session, from the origin that library manifests
 * record. origin_session_map reads the minted folders once into a map from device and phone
 * session to library session, and the two lookups work on that map. They differ on a miss:
 * nested_map_get falls back to the phone's own id unchecked, while linked_library_session accepts
 * that id only if the folder's manifest names the same device.
 */
#include "tavik/sync/inbox/library_origin.h"

#include "inbox_fs.h"
#include "tavik/base/utf8.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sync/inbox/inbox_layout.h"

namespace tavik::sync {

namespace {

// Whether the folder name is one the desktop minted for a phone session
// ("tavik-" and a number from FIRST_DESKTOP_SESSION_NUMBER). A session
// filed under the phone's own id, a staging folder and every other folder
// are reached without the map.
bool is_minted_library_id(const std::string& name) {
  // The name comes from the file system and may hold any bytes, so it is checked as text before it
  // is parsed.
  if (!base::is_valid_utf8(name)) return false;
  const auto number = parse_session_id(name);
  return number && *number >= FIRST_DESKTOP_SESSION_NUMBER;
}

// The manifest's origin_device and origin_session, when both are text.
std::optional<std::pair<std::string, std::string>> origin_pair(const std::filesystem::path& folder) {
  auto text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* device = value->find("origin_device");
  const json::Value* session = value->find("origin_session");
  if (device == nullptr || !device->is_string() || session == nullptr || !session->is_string()) return std::nullopt;
  return std::pair(device->as_string(), session->as_string());
}

}  // namespace

// None means that the manifest could not be read or is not JSON. Valid JSON that is no object, or
// that lacks a text, still gives an origin whose missing fields keep their defaults, so callers
// can tell "unreadable" from "names no origin".
std::optional<ManifestOrigin> read_manifest_origin(const std::filesystem::path& folder) {
  auto text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  ManifestOrigin origin;
  if (value->is_object()) {
    if (const json::Value* device = value->find("origin_device"); device && device->is_string()) {
      origin.device = device->as_string();
    }
    if (const json::Value* session = value->find("origin_session"); session && session->is_string()) {
      origin.session = session->as_string();
    }
  }
  return origin;
}

// Keeps three cases apart: no real folder (a link counts as none), a folder whose manifest gives
// no answer, and the device as the manifest has it.
OriginDevice origin_device_of(const std::filesystem::path& library_session_folder) {
  if (inbox_fs::kind_of(library_session_folder) != inbox_fs::Kind::Folder) return OriginAbsent{};
  auto origin = read_manifest_origin(library_session_folder);
  if (!origin) return OriginUnreadable{};
  return std::move(origin->device);
}

OriginMap origin_session_map(const std::filesystem::path& sessions_folder) {
  OriginMap map;
  std::error_code error;
  std::filesystem::directory_iterator it(sessions_folder, error);
  // A folder that cannot be opened gives an empty map, and an error on the way ends the walk with
  // the entries found so far. Neither is reported to the caller.
  if (error) return map;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (inbox_fs::kind_of(it->path()) != inbox_fs::Kind::Folder) continue;
    const std::string library_session = it->path().filename().string();
    if (!is_minted_library_id(library_session)) continue;
    auto origin = origin_pair(it->path());
    if (!origin) continue;
    // When two library folders name the same device and session, the one listed later replaces the
    // earlier.
    map[origin->first][origin->second] = library_session;
  }
  return map;
}

std::string nested_map_get(const OriginMap& map, std::string_view device_id, std::string_view phone_session) {
  const auto device = map.find(std::string(device_id));
  if (device != map.end()) {
    const auto session = device->second.find(std::string(phone_session));
    if (session != device->second.end()) return session->second;
  }
  // With an entry d1, "s7" to "s900", a lookup of d1 and "s7" gives "s900"; a lookup of d2 and
  // "s7" gives "s7" back.
  return std::string(phone_session);
}

std::optional<std::string> linked_library_session(const std::filesystem::path& sessions_folder, const OriginMap& map,
                                                  std::string_view device_id, std::string_view phone_session) {
  const auto device = map.find(std::string(device_id));
  if (device != map.end()) {
    const auto session = device->second.find(std::string(phone_session));
    if (session != device->second.end()) return session->second;
  }
  // Without a map entry the session may be filed under the phone's own id. Another device can have
  // used that id as well, so the manifest has to name this one.
  const OriginDevice origin = origin_device_of(sessions_folder / std::string(phone_session));
  const std::string* named = std::get_if<std::string>(&origin);
  // The pointer is null when the folder is absent or its manifest unreadable, and both then count
  // as not linked.
  if (named == nullptr || *named != device_id) return std::nullopt;
  return std::string(phone_session);
}

}  // namespace tavik::sync
