#pragma once
// The small facts about this machine that files are named after and the
// start-up banner reports.
//
// Thread contract: any thread; nothing is cached.

#include <optional>
#include <string>

namespace tavik::foundation {

// Text that names this machine in per-machine file names: the host name
// with ASCII letters, digits and "-" kept and every other character
// (each UTF-8 character counts once) replaced by "_"; "unknown-machine"
// when there is no host name or it is not valid UTF-8.
std::string machine_id();
std::string machine_id_from_host(const std::optional<std::string>& host);

// The host name exactly as the system reports it, or "unknown-machine":
// the key of the older per-machine entries of settings.json.
std::string host_key();

// Whether this computer has a system battery (a laptop).
bool has_battery();

}  // namespace tavik::foundation
