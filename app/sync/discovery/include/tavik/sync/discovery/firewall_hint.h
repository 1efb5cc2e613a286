#pragma once
// Whether a host firewall may keep phones from reaching this desktop, and
// the command that lets them in: the sync port (7845/tcp) and mDNS
// (5353/udp). The state is only read, never changed, and the command is
// never run here; the page shows it for the user to copy.
//
// Found, in this order: firewalld running (its name on the system bus),
// then ufw enabled (ENABLED=yes in /etc/ufw/ufw.conf).
//
// Thread contract: any thread but the UI thread (a bus round trip).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavik::sync {

struct FirewallProbes {
  // The file system root ufw's configuration is read under.
  std::filesystem::path root = "/";
  // Whether firewalld runs; none: asks the system bus.
  std::function<bool()> firewalld_running;
};

// The command that opens both ports on the active firewall, or none when no
// active firewall is found.
std::optional<std::string> firewall_open_command(const FirewallProbes& probes = {});

// Whether firewalld holds its name on the system bus.
bool firewalld_on_system_bus();

}  // namespace tavik::sync
