#pragma once
// The inbox's bookkeeping beside the staged files: the merged index of each
// received record, the listing of staged sessions, refusals (a phone
// session the desktop gave up on, with why) and imported markers (what of a
// phone session was imported). All plain compact JSON, replaced whole.
//
//   refused/<dev16>/<session>.json      {"device_id","reason","inputs"}
//   imported/<dev16>/<session>.json     {text: text, ...} in key order
//   records/<dev16>/<kind>/<stem>.merged.json  {"hash","ids"}
//   records/<dev16>/<kind>/<stem>.followup.json  the ids a merge still follows
//
// Thread contract: any thread; blocking file I/O; no locks (the hello and
// the import's completion hold the import-marker lock around their
// read-modify-write).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/refusal.h"

namespace tavik::sync {

using TextMap = std::map<std::string, std::string>;

struct MergedIndex {
  std::string hash;  // digest of the phone's record body that was merged
  TextMap ids;       // the id rewriting the merge keeps with it
  bool operator==(const MergedIndex&) const = default;
};

// Every (kind, name) record target under records/<dev16>, sorted.
std::vector<std::pair<std::string, std::string>> list_device_records(const std::filesystem::path& root,
                                                                     std::string_view device_id);
// Removes the record file (not its merged index); failures are ignored.
void remove_inbox_record(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                         std::string_view name);
InboxResult write_merged_index(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                               std::string_view name, std::string_view hash, const TextMap& ids);
std::optional<MergedIndex> read_merged_index(const std::filesystem::path& root, std::string_view device_id,
                                             std::string_view kind, std::string_view name);

// The follow-up of retired ids a merge of the record still owes (plain
// JSON the merge writes), kept beside the record as
// "<stem>.followup.json" until it is done.
InboxResult write_record_follow_up(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                                   std::string_view name, std::string_view text);
std::optional<std::string> read_record_follow_up(const std::filesystem::path& root, std::string_view device_id,
                                                 std::string_view kind, std::string_view name);
InboxResult remove_record_follow_up(const std::filesystem::path& root, std::string_view device_id,
                                    std::string_view kind, std::string_view name);

// Every (device id, session id) with a staged folder, sorted; a device
// folder without a readable "device" file is skipped and logged.
std::vector<std::pair<std::string, std::string>> list_staged_sessions(const std::filesystem::path& root);

// Writes the refusal under its own device, then removes the session's
// claim and staged folder (that result is the result).
InboxResult write_refusal(const std::filesystem::path& root, std::string_view session, const Refusal& refusal);
std::optional<Refusal> read_refusal(const std::filesystem::path& root, std::string_view device_id,
                                    std::string_view session);
InboxResult remove_refusal(const std::filesystem::path& root, std::string_view device_id, std::string_view session);
// Every readable refusal of every device, sorted by session id (stable).
std::vector<std::pair<std::string, Refusal>> list_refusals(const std::filesystem::path& root);

InboxResult write_imported_marker(const std::filesystem::path& root, std::string_view device_id,
                                  std::string_view session, const TextMap& marker);
// One object of text members and nothing after it but whitespace; a member
// named twice is no marker either.
std::optional<TextMap> read_imported_marker(const std::filesystem::path& root, std::string_view device_id,
                                            std::string_view session);
InboxResult remove_imported_marker(const std::filesystem::path& root, std::string_view device_id,
                                   std::string_view session);
// The session ids with a marker on any device, sorted, each once.
std::vector<std::string> list_imported(const std::filesystem::path& root);
// The session ids with a marker under this device only, sorted: what a
// phone may fetch results of (another phone's sessions are never served).
std::vector<std::string> list_device_imported(const std::filesystem::path& root, std::string_view device_id);


// True when every key of `a` is in `b` with the same value.
bool map_contains_all(const TextMap& a, const TextMap& b);

}  // namespace tavik::sync
