/*
 * Works out which shell command would open the sync port over TCP and the mDNS port over UDP on
 * this machine, and returns it as text without running it. firewalld is looked for first, by
 * asking the system bus whether its name is taken; ufw is judged by its configuration file. With
 * neither active there is no command to offer.
 */
#include "tavik/sync/discovery/firewall_hint.h"

#include <systemd/sd-bus.h>

#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "bluez_bus.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

namespace {

constexpr std::uint16_t MDNS_PORT = 5353;

// Strips blanks at both ends, and the carriage return that getline leaves on a CRLF line. Text of
// nothing but these gives an empty view. The result points into the argument, which must outlive
// it.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// ufw keeps its on/off switch as a shell assignment; the value may be quoted.
bool ufw_enabled(const std::filesystem::path& root) {
  // A missing or unreadable file yields no lines, so ufw then counts as off.
  std::ifstream in(root / "etc/ufw/ufw.conf");
  std::string line;
  bool enabled = false;
  while (std::getline(in, line)) {
    const std::string_view text = trimmed(line);
    if (!text.starts_with("ENABLED=")) continue;
    std::string_view value = trimmed(text.substr(8));
    // The size test keeps a lone quote character from matching itself as both ends, which would
    // make size minus 2 wrap around. For "yes" in quotes the size is 5, and substr(1, 3) leaves
    // yes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    enabled = value == "yes";  // the last assignment wins, as in the shell
  }
  return enabled;
}

}  // namespace

bool firewalld_on_system_bus() {
  auto bus = bluez::open_system_bus();
  if (!bus) return false;
  sd_bus_message* reply = nullptr;
  // An int rather than a bool, because sd-bus writes a "b" value as an int. It stays 0 when the
  // call or the read fails, so a failure reads as not running.
  int has = 0;
  if (sd_bus_call_method(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         nullptr, &reply, "s", "org.fedoraproject.FirewallD1") >= 0) {
    if (sd_bus_message_read(reply, "b", &has) < 0) has = 0;
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(*bus);
  return has != 0;
}

std::optional<std::string> firewall_open_command(const FirewallProbes& probes) {
  const bool firewalld = probes.firewalld_running ? probes.firewalld_running() : firewalld_on_system_bus();
  if (firewalld) {
    // The permanent option changes only the saved configuration, so the reload is what puts the
    // ports into effect.
    return fmt::format(
        "sudo firewall-cmd --permanent --add-port={0}/tcp --add-port={1}/udp && sudo firewall-cmd --reload", SYNC_PORT,
        MDNS_PORT);
  }
  if (ufw_enabled(probes.root)) {
    return fmt::format("sudo ufw allow {}/tcp && sudo ufw allow {}/udp", SYNC_PORT, MDNS_PORT);
  }
  return std::nullopt;
}

}  // namespace tavik::sync
