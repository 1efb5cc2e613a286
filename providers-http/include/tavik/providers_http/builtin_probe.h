#pragma once
// What the built-in model worker reports of this machine when it runs in
// its probe mode: the compute devices it could use (and the machine's
// memory, read by the probe's owner), and the capability the status views
// give the page from it.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::providers_http {

// One compute device, as the worker names it. The reader gives no value a
// meaning: "GPU" stays "GPU".
struct Device {
  std::string name;
  std::string backend;  // the compute back end the worker would use
  std::string kind;     // the device class; "gpu" for a graphics card
  std::uint64_t memory_bytes = 0;
  bool operator==(const Device&) const = default;
};

// "struct Device (with 4 elements)": every member required, unknown keys
// skipped.
const json::Record<Device>& json_record(json::Tag<Device>);

// The devices at the reader's position (the probe's "devices" value): an
// array (else "invalid type: ..., expected a sequence") of devices in
// object or array form; the first bad one fails the list.
json::Result<std::vector<Device>> deserialize_device(json::Reader& reader);

// Whether the built-in model runs here, as the status views write it.
enum class BuiltinCapability : std::uint8_t { Fast, Unsupported };

const json::UnitEnum<BuiltinCapability>& json_enum(json::Tag<BuiltinCapability>);

// The member "capability" ("fast" or "unsupported").
void serialize_capability(json::Writer& writer, BuiltinCapability capability);

}  // namespace tavik::providers_http
