#pragma once
// A claim: what a phone announced for a session the desktop takes in (the
// digests of the files it will upload), with the hello's decisions about
// it. Plain compact JSON at claims/<dev16>/<session>.json, from the hello
// that takes the session up until it is imported, refused or tombstoned.
//
//   {"inputs":{...},"content":{...},"kept":[...],"held_audio":null,"live_only":false}
//
// Reading takes the object (other members skipped, a member named twice
// refused) or the five values as an array; anything else is no claim.
//
// Thread contract: any thread; blocking file I/O; no locks.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/sync/inbox/inbox_layout.h"

namespace tavik::sync {

struct Claim {
  std::map<std::string, std::string> inputs;   // content name -> digest of the file as uploaded
  std::map<std::string, std::string> content;  // content name -> digest of its plaintext
  std::vector<std::string> kept;               // names the desktop keeps its own version of
  std::optional<std::string> held_audio;       // the audio digest the desktop already holds
  bool live_only = false;                      // only the live transcript is awaited
  bool operator==(const Claim&) const = default;
};

const json::Record<Claim>& json_record(json::Tag<Claim>);

// BadName unless the session is a phone session id (or a link is on the
// way); Io when a folder or the file cannot be written.
InboxResult write_claim(const std::filesystem::path& root, std::string_view device_id, std::string_view session,
                        const Claim& claim);
std::optional<Claim> read_claim(const std::filesystem::path& root, std::string_view device_id,
                                std::string_view session);
// Removes the claim file; a missing one or a folder of that name is left
// alone and counts as success.
InboxResult remove_claim(const std::filesystem::path& root, std::string_view device_id, std::string_view session);
// The claim, then the staged folder sessions/<dev16>/<session>; the first
// failure stops (the staged folder stays when the claim could not go).
// The folder goes once the stores into it already under way are done.
InboxResult remove_claim_and_staged(const std::filesystem::path& root, std::string_view device_id,
                                    std::string_view session);
// A phone session id with a staged folder or a claim file.
bool is_session_claimed(const std::filesystem::path& root, std::string_view device_id, std::string_view session);
// Whether the claim file was last written strictly more than the age ago;
// false without a claim or with a time in the future.
bool claim_older_than(const std::filesystem::path& root, std::string_view device_id, std::string_view session,
                      std::uint64_t seconds, std::uint32_t nanoseconds);

}  // namespace tavik::sync
