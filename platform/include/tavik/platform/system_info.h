#pragma once
// What the machine is: its operating system, processor and cores, and the
// identity of the current boot, read from /etc/os-release, /proc/cpuinfo,
// uname and the kernel's boot id. Diagnostic records name the machine a
// session was recorded on with it; the boot id tells a process of this
// boot from one of an earlier boot that had the same id.
//
// Thread contract: any thread; nothing is cached.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {

struct SystemInfo {
  // The distribution's name and version ("Debian GNU/Linux 12 (bookworm)");
  // empty when unknown.
  std::string os_version;
  // The machine's architecture as the kernel names it ("x86_64").
  std::string arch;
  // The first processor's model name without surrounding white space;
  // empty when there is none.
  std::string cpu_model;
  // Logical processors online; 0 when the system reports none.
  std::uint64_t logical_cores = 0;
  // Distinct physical cores (package and core id pairs); none when the
  // processor list does not say.
  std::optional<std::uint64_t> physical_cores;
};

// Reads the system's information. The roots are for tests.
SystemInfo read_system_info(const std::filesystem::path& proc_root = "/proc",
                            const std::filesystem::path& etc_root = "/etc");

// The PRETTY_NAME of an os-release text (quotes removed), else NAME and
// VERSION joined by a space; empty when neither is there.
std::string os_release_name(std::string_view text);

// The model name, logical processor count and physical core count of a
// /proc/cpuinfo text.
struct CpuSummary {
  std::string model;
  std::uint64_t processors = 0;
  std::optional<std::uint64_t> physical_cores;
};
CpuSummary summarize_cpuinfo(std::string_view text);

// The kernel's id of the current boot (a UUID text), or none when it
// cannot be read.
std::optional<std::string> boot_id(const std::filesystem::path& proc_root = "/proc");

}  // namespace tavik::platform
