/*
 * Sorts a phone's hello by its protocol version and remembers, per device id, which side is
 * behind. check_hello_version judges the body alone; record_gate_side and forget_gate_sides keep a
 * JSON map of device id to side in a file under the profile. Both read, change and write back the
 * whole map under one process-wide lock, and write only when the map really changed.
 */
#include "tavik/sync/server/version_gate.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

// The part of a hello body the gate reads.
struct HelloHead {
  std::uint32_t v = 0;
  std::string device_id;
};

const json::Record<HelloHead>& json_record(json::Tag<HelloHead>) {
  static const json::Record<HelloHead> record("Head", {
                                                          json::field<&HelloHead::v>("v"),
                                                          json::field<&HelloHead::device_id>("device_id"),
                                                      });
  return record;
}

struct GateBody {
  std::uint32_t v = SYNC_PROTOCOL_VERSION;
};

const json::Record<GateBody>& json_record(json::Tag<GateBody>) {
  static const json::Record<GateBody> record("GateBody", {json::field<&GateBody::v>("v")});
  return record;
}

// Shared by all profiles. Without it two threads could load the same map, and the later write
// would drop the other's entry. write_gate_file does not take it, so its caller must hold it.
std::mutex& gate_lock() {
  static std::mutex lock;
  return lock;
}

// A failure is logged and goes no further, so the result of record_gate_side speaks of the map in
// memory, not of the disk.
void write_gate_file(const std::filesystem::path& path, const GateSides& sides) {
  auto text = serialize_gate_sides(sides);
  if (!text) {
    TAVIK_LOG_WARN(log_target::GATE, "sync: version gate not recorded: {}", text.error().to_string());
    return;
  }
  if (auto written = syncsafe::syncsafe_write_atomic(path, *text); !written) {
    TAVIK_LOG_WARN(log_target::GATE, "sync: version gate not recorded: {}", written.error().to_string());
  }
}

}  // namespace

// Version 0 or a device id other than the signer's is malformed. If SYNC_PROTOCOL_VERSION were 3,
// a hello with v 2 would be stale on the phone's side, v 4 stale on the desktop's, and v 3
// current.
HelloVerdict check_hello_version(std::string_view body, std::string_view signer) {
  const auto head = json::read<HelloHead>(body);
  if (!head || head->v == 0 || head->device_id != signer) return {HelloVerdictKind::Malformed, std::nullopt};
  if (head->v < SYNC_PROTOCOL_VERSION) return {HelloVerdictKind::Stale, GateSide::Phone};
  if (head->v > SYNC_PROTOCOL_VERSION) return {HelloVerdictKind::Stale, GateSide::Desktop};
  return {HelloVerdictKind::Current, std::nullopt};
}

std::string gate_body() { return json::write(GateBody{}).value_or(std::string()); }

// The machine id in the name gives each machine its own file, even where several share a profile
// folder.
std::filesystem::path gate_path(const std::filesystem::path& profile) {
  return profile / fmt::format("sync.{}.gate.json", foundation::machine_id());
}

// A file that cannot be read or parsed counts as an empty map, so a first run needs no special
// case.
GateSides read_gate_file(const std::filesystem::path& path) {
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return {};
  return json::read<GateSides>(*bytes).value_or(GateSides{});
}

// No side means the device is no longer gated and its entry goes. Returns whether the map changed,
// so repeating the same side gives false.
bool record_gate_side(const std::filesystem::path& profile, std::string_view device_id,
                      std::optional<GateSide> side) {
  const std::filesystem::path path = gate_path(profile);
  std::lock_guard guard(gate_lock());
  GateSides sides = read_gate_file(path);
  bool changed = false;
  if (!side) {
    changed = sides.erase(std::string(device_id)) > 0;
  } else {
    // try_emplace leaves an existing entry untouched, so the old side can still be compared before
    // the next line overwrites it.
    const auto [entry, inserted] = sides.try_emplace(std::string(device_id), *side);
    changed = inserted || entry->second != *side;
    entry->second = *side;
  }
  if (changed) write_gate_file(path, sides);
  return changed;
}

// Drops the devices not listed in `keep`; an empty list clears the map.
void forget_gate_sides(const std::filesystem::path& profile, std::span<const std::string> keep) {
  const std::filesystem::path path = gate_path(profile);
  std::lock_guard guard(gate_lock());
  GateSides sides = read_gate_file(path);
  const std::size_t removed =
      std::erase_if(sides, [keep](const auto& entry) { return std::ranges::find(keep, entry.first) == keep.end(); });
  if (removed > 0) write_gate_file(path, sides);
}

}  // namespace tavik::sync
