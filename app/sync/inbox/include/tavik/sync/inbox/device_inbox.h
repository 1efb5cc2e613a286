#pragma once
// The per-device folders of the sync inbox (the folder inbox_root names).
// A device's folders are named by its device key: the first 16 hexadecimal
// digits of the SHA-256 of its device id, so a phone's own text never
// becomes part of a path.
//
// Thread contract: any thread; blocking file I/O.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::sync {

// The device key: 16 lowercase hexadecimal digits.
std::string device_inbox_folder(std::string_view device_id);

// Removes the device's refusal records (the folder "refused/<device key>"
// with everything in it). A folder that is missing, is a link, lies
// behind a link or is not a folder is left alone; a failed removal (or a
// link on the way) is logged at WARN and not returned.
void clear_refusals(const std::filesystem::path& inbox_root, std::string_view device_id);

}  // namespace tavik::sync
