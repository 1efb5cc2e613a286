/*
 * Gives devices and the built-in capability their JSON form. A list of devices is read through the
 * Device record, and a capability is written under the name its unit enum holds, so reading and
 * writing share one table.
 */
#include "tavik/providers_http/builtin_probe.h"

namespace tavik::providers_http {

const json::Record<Device>& json_record(json::Tag<Device>) {
  // Built on the first call, which the language runs once even when several threads arrive
  // together.
  static const json::Record<Device> record("Device", {
                                                         json::field<&Device::name>("name"),
                                                         json::field<&Device::backend>("backend"),
                                                         json::field<&Device::kind>("kind"),
                                                         json::field<&Device::memory_bytes>("memory_bytes"),
                                                     });
  return record;
}

json::Result<std::vector<Device>> deserialize_device(json::Reader& reader) {
  return json::read_from<std::vector<Device>>(reader);
}

const json::UnitEnum<BuiltinCapability>& json_enum(json::Tag<BuiltinCapability>) {
  static const json::UnitEnum<BuiltinCapability> names{{"fast", BuiltinCapability::Fast},
                                                       {"unsupported", BuiltinCapability::Unsupported}};
  return names;
}

// Writes a key and its value, no braces: the caller must have an object open in `writer`.
void serialize_capability(json::Writer& writer, BuiltinCapability capability) {
  writer.key("capability");
  writer.string(json_enum(json::Tag<BuiltinCapability>{}).name_of(capability));
}

}  // namespace tavik::providers_http
