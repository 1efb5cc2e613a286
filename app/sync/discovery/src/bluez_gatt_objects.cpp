/*
 * Turns BlueZ's D-Bus calls on the exported objects into calls on the service's callbacks, and the
 * results into replies or BlueZ errors. One vtable serves all three characteristics: the userdata
 * pointer says which one was called, and its role decides what may be read or written. A challenge
 * write ends in on_challenge and an address read in on_read, both with the central's device path.
 * Property values come straight from the Service, which must therefore outlive its slots.
 */
#include "bluez_gatt_objects.h"

#include <optional>
#include <span>
#include <string_view>

namespace tavik::sync::bluez {

namespace {

// sd_bus_error_set returns a negative errno, and a handler that returns it makes sd-bus send the
// error as the reply.
int fail(sd_bus_error* error, const char* name, const char* text) { return sd_bus_error_set(error, name, text); }

// The options BlueZ passes with a read or write: the central's device
// object path and the offset into the value.
struct Options {
  // Stays empty if the call names no device; such callers then count as one central.
  std::string device;
  std::uint16_t offset = 0;
};

int read_options(sd_bus_message* m, Options& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Keys other than the two below are skipped, so extra options do not make the call fail.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if (std::string_view(key) == "device") {
      const char* path = nullptr;
      if ((r = sd_bus_message_read(m, "v", "o", &path)) < 0) return r;
      out.device = path;
    } else if (std::string_view(key) == "offset") {
      if ((r = sd_bus_message_read(m, "v", "q", &out.offset)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int reply_bytes(sd_bus_message* call, std::span<const std::uint8_t> bytes) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
  // With a null bus, the message goes out on the bus it is attached to. The unref below also runs
  // after a failure and accepts null.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int read_value(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* c = static_cast<Characteristic*>(userdata);
  Options options;
  if (read_options(m, options) < 0) return fail(error, "org.bluez.Error.InvalidArguments", "bad options");
  // The challenge and wake characteristics read as empty rather than failing.
  if (c->role != Role::Address) return reply_bytes(m, {});
  std::optional<std::vector<std::uint8_t>> record;
  // sd-bus is C code, so no exception may leave this handler.
  try {
    record = c->owner->definition.on_read(bytes_of(options.device), c->owner->now());
  } catch (...) {
    return fail(error, "org.bluez.Error.Failed", "read failed");
  }
  // A central without a stored challenge, or a withdrawn service, gives an empty value.
  if (!record) return reply_bytes(m, {});
  // Long values are read in pieces. Of 100 bytes, offset 22 gives the last 78, offset 100 an empty
  // end, and offset 101 an error.
  if (options.offset > record->size()) return fail(error, "org.bluez.Error.InvalidOffset", "offset past the record");
  return reply_bytes(m, std::span<const std::uint8_t>(*record).subspan(options.offset));
}

int write_value(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* c = static_cast<Characteristic*>(userdata);
  const void* data = nullptr;
  std::size_t size = 0;
  Options options;
  // Arguments are read in signature order, value before options. data points into m, so it is
  // valid only while the message is.
  if (sd_bus_message_read_array(m, 'y', &data, &size) < 0 || read_options(m, options) < 0) {
    return fail(error, "org.bluez.Error.InvalidArguments", "bad arguments");
  }
  if (c->role != Role::Challenge) return fail(error, "org.bluez.Error.NotSupported", "not writable");
  if (options.offset != 0) return fail(error, "org.bluez.Error.InvalidOffset", "a challenge is written whole");
  // This start value stands if the callback throws, and leads to the general failure at the end.
  ChallengeOutcome outcome = ChallengeOutcome::SealFailed;
  try {
    outcome = c->owner->definition.on_challenge(bytes_of(options.device),
                                          {static_cast<const std::uint8_t*>(data), size}, c->owner->now());
  } catch (...) {
  }
  switch (outcome) {
    case ChallengeOutcome::Accepted:
      return sd_bus_reply_method_return(m, "");
    case ChallengeOutcome::WrongLength:
      return fail(error, "org.bluez.Error.InvalidValueLength", "a challenge is 16 bytes");
    case ChallengeOutcome::Refused:
      return fail(error, "org.bluez.Error.NotPermitted", "challenge refused");
    case ChallengeOutcome::SealFailed:
      break;
  }
  return fail(error, "org.bluez.Error.Failed", "the address could not be sealed");
}

// Replies with success and changes nothing; the vtables use it for StartNotify, StopNotify and
// Release.
int no_op(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int append_strings(sd_bus_message* reply, std::initializer_list<const char*> items) {
  int r = sd_bus_message_open_container(reply, 'a', "s");
  for (const char* item : items) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", item);
  }
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int characteristic_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
  auto* c = static_cast<Characteristic*>(userdata);
  const std::string_view name(property);
  if (name == "UUID") return sd_bus_message_append(reply, "s", c->uuid.c_str());
  if (name == "Service") return sd_bus_message_append(reply, "o", c->owner->path.c_str());
  // Reached for Flags, the one property left. The flags tell BlueZ which operations to offer, so
  // they must agree with the role checks in read_value and write_value.
  switch (c->role) {
    case Role::Challenge:
      return append_strings(reply, {"write"});
    case Role::Wake:
      return append_strings(reply, {"read", "notify"});
    case Role::Address:
      break;
  }
  return append_strings(reply, {"read"});
}

int service_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
  auto* s = static_cast<Service*>(userdata);
  if (std::string_view(property) == "UUID") return sd_bus_message_append(reply, "s", s->definition.service_uuid.c_str());
  // This is Primary; sd-bus takes a boolean argument as an int.
  return sd_bus_message_append(reply, "b", 1);
}

int advert_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
  auto* s = static_cast<Service*>(userdata);
  if (std::string_view(property) == "Type") return sd_bus_message_append(reply, "s", "peripheral");
  return append_strings(reply, {s->definition.service_uuid.c_str()});
}

}  // namespace

// An object registered with this table must pass a Characteristic as userdata, while the two
// tables below need a Service; the handlers cast without checking. CONST promises that a property
// keeps its value, so the strings behind it must not change once exported.
const sd_bus_vtable CHARACTERISTIC_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", characteristic_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", characteristic_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", characteristic_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", read_value, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", write_value, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartNotify", "", "", no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopNotify", "", "", no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable SERVICE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", service_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", service_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Release needs no cleanup here, because the slots belong to the Service and go with it.
const sd_bus_vtable ADVERT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "s", advert_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServiceUUIDs", "as", advert_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Release", "", "", no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace tavik::sync::bluez
