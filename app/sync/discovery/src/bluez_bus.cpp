/*
 * Finds the Bluetooth adapter by asking BlueZ for its objects over D-Bus and walking the nested
 * reply. first_adapter loops over the objects and read_interfaces takes one object's part. Both
 * move the same message cursor, so a container that is entered must be read or skipped to its end
 * and then left.
 */
#include "bluez_bus.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace tavik::sync::bluez {

namespace {

constexpr std::uint64_t CALL_TIMEOUT_USEC = 5'000'000;

// Reads one object's interfaces (the message is inside its dict entry);
// true when it has an Adapter1, with its Powered property.
int read_interfaces(sd_bus_message* m, bool& is_adapter, bool& powered) {
  int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  // Positive means an entry was entered, 0 the end of the array, and negative an error, which the
  // check after the loop catches.
  while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* interface = nullptr;
    if ((r = sd_bus_message_read(m, "s", &interface)) < 0) return r;
    if (std::strcmp(interface, ADAPTER) != 0) {
      if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
    } else {
      is_adapter = true;
      if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
      while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
        if (std::strcmp(name, "Powered") == 0) {
          // sd-bus stores a D-Bus boolean as an int; a bool here would be written past its end.
          int value = 0;
          if ((r = sd_bus_message_read(m, "v", "b", &value)) < 0) return r;
          powered = value != 0;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
          return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      }
      if (r < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

std::expected<sd_bus*, std::string> open_system_bus() { return system_bus::open(CALL_TIMEOUT_USEC); }

std::expected<Adapter, std::string> first_adapter(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, SERVICE, "/", OBJECT_MANAGER, "GetManagedObjects", &error, &reply, "");
  if (r < 0) {
    // The message belongs to error, so the text is built before error is freed.
    std::string text = error_text(r, "BlueZ", error.message);
    sd_bus_error_free(&error);
    return std::unexpected(std::move(text));
  }
  std::optional<Adapter> best;
  r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
  while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if ((r = sd_bus_message_read(reply, "o", &path)) < 0) break;
    bool is_adapter = false;
    bool powered = false;
    if ((r = read_interfaces(reply, is_adapter, powered)) < 0) break;
    // Paths compare as text, so hci10 comes before hci2. An adapter that is off still wins over a
    // later one that is on. Adapter copies path, which points into reply.
    if (is_adapter && (!best || best->path > path)) best = Adapter{path, powered};
    r = sd_bus_message_exit_container(reply);
  }
  sd_bus_message_unref(reply);
  // A reply that breaks off midway fails as a whole, even if an adapter was already found.
  if (r < 0) return std::unexpected(error_text(r, "read BlueZ's objects"));
  if (!best) return std::unexpected(std::string("no Bluetooth adapter"));
  return *best;
}

}  // namespace tavik::sync::bluez
