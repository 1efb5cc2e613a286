#pragma once
// The identifier this operating-system installation was given once, read
// from systemd's /etc/machine-id, or D-Bus's /var/lib/dbus/machine-id on
// systems without it. The machine-bound vault derives its secret from it.
//
// Thread contract: any thread; nothing is cached, every call reads again.
// Nothing here logs: the text is part of a secret.

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::platform {

// The files tried in order.
std::vector<std::filesystem::path> default_machine_id_files();

// The first of the files that reads and holds text other than white space,
// with surrounding white space removed; empty text when none does.
std::string read_machine_guid(const std::vector<std::filesystem::path>& files);
// The same over default_machine_id_files().
std::string read_machine_guid();

}  // namespace tavik::platform
