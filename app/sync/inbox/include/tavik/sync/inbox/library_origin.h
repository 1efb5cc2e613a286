#pragma once
// Which phone a library session came from, as its manifest says
// ("origin_device", and "origin_session", the phone's own id for it), and
// the map from (device, phone session) to the library session.
//
// Thread contract: any thread; blocking file I/O (sealed manifests are
// opened with the folder's session key).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavik::sync {

struct OriginAbsent {};      // no such folder, not a folder, or a link
struct OriginUnreadable {};  // the manifest cannot be read or is not JSON
// The manifest's origin_device text ("" when missing or not text).
using OriginDevice = std::variant<OriginAbsent, OriginUnreadable, std::string>;

OriginDevice origin_device_of(const std::filesystem::path& library_session_folder);

struct ManifestOrigin {
  std::string device;   // origin_device; "" when missing or not text
  std::string session;  // origin_session; "" when missing or not text
};
// Both members of the folder's manifest (sealed or plain); none when it
// cannot be read or is not JSON.
std::optional<ManifestOrigin> read_manifest_origin(const std::filesystem::path& library_session_folder);

// Device id -> phone session id -> library session id, from the manifests
// of the folders named with a minted id ("tavik-" and a number from
// 900000000000) whose origin_device and origin_session are both text. A
// session filed under the phone's own id is found by nested_map_get's
// fallback instead.
using OriginMap = std::map<std::string, std::map<std::string, std::string>>;
OriginMap origin_session_map(const std::filesystem::path& sessions_folder);

// The library session mapped for the pair, else the phone session id.
std::string nested_map_get(const OriginMap& map, std::string_view device_id, std::string_view phone_session);

// The library session a phone's record of its session belongs to: the one
// the map links to the pair, else the folder named like the phone session
// only when its manifest names this device as its origin, so that one
// phone's record never reaches another phone's (or the desktop's) session.
std::optional<std::string> linked_library_session(const std::filesystem::path& sessions_folder, const OriginMap& map,
                                                  std::string_view device_id, std::string_view phone_session);

}  // namespace tavik::sync
