#pragma once
// The protocol version gate of POST /hello. A phone's hello names the sync
// protocol version it speaks; when it is not this desktop's, the hello is
// refused (426 with the body {"v":5}) and the gate file remembers which
// side of that link is out of date, for the sync status and the page.
//
// The gate file, "sync.<machine id>.gate.json" in the profile, maps device
// ids to "phone" or "desktop"; a missing or unreadable file reads as empty.
// Changes are read-modify-writes under one process-wide lock; readers that
// only report take no lock (every write replaces the file in one rename).
//
// Thread contract: any thread; the file operations block.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavik/sync/sync_manifest_records.h"  // SYNC_PROTOCOL_VERSION
#include "tavik/sync/sync_records.h"

namespace tavik::sync {


enum class HelloVerdictKind : std::uint8_t { Current, Malformed, Stale };

struct HelloVerdict {
  HelloVerdictKind kind = HelloVerdictKind::Malformed;
  std::optional<GateSide> side;  // the side that is out of date, for Stale
  bool operator==(const HelloVerdict&) const = default;
};

// Reads "v" and "device_id" of a hello body (an object, other members
// skipped, or the array [v, device_id]). Malformed when they cannot be
// read, when v is 0, or when the device id is not the signer's; Stale with
// the phone's side below version 5, the desktop's above. Pure.
HelloVerdict check_hello_version(std::string_view body, std::string_view signer);

// The refusal body: {"v":5}.
std::string gate_body();

std::filesystem::path gate_path(const std::filesystem::path& profile);
// The file's map; empty on any failure, silently.
GateSides read_gate_file(const std::filesystem::path& path);

// Sets (or, without a side, clears) the device's entry. True when the map
// changed, whether or not the write then succeeded (a failed write is a
// warning); the file is written only on a change.
bool record_gate_side(const std::filesystem::path& profile, std::string_view device_id,
                      std::optional<GateSide> side);

// Keeps the entries of the listed devices; writes only when one went.
void forget_gate_sides(const std::filesystem::path& profile, std::span<const std::string> keep);

}  // namespace tavik::sync
