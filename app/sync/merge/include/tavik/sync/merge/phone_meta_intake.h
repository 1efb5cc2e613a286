#pragma once
// A phone's copies of its sessions' meta (title, tags, dismissed
// suggestions, speaker names), uploaded as "<phone session>/meta.json"
// records, taken into the library at each hello: merged into the linked
// library session's meta.json, made to follow the tag and contact ids the
// profile retired, recorded in the record's merged index and removed from
// the inbox. A record whose library session is not there yet (not
// imported, or another phone's folder of that name) waits for a later
// hello; one that does not read as a meta is dropped.
//
// Thread contract: the hello's request worker; blocking file work; the
// session meta lock only around each meta.json read-merge-write.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavik::sync {

// Times of the phone's meta later than `now` + 300 s (unix seconds) are
// set to that limit first. Never fails: every problem is a log line or a
// record left for the next hello.
void intake_phone_meta(const std::filesystem::path& inbox_root, const std::filesystem::path& sessions_folder,
                       std::string_view device_id, std::int64_t now);

}  // namespace tavik::sync
