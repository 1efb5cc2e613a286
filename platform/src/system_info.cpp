/*
 * Gathers the system's name, architecture and processor figures, and reads the id of the current
 * boot. The parsers work on text alone, while read_system_info and boot_id fetch that text through
 * read_text, which turns a failed read into an empty string. A missing file therefore leaves gaps
 * in the result but does not stop the rest from being filled in.
 */
#include "tavik/platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "tavik/base/small_file.h"

namespace tavik::platform {
namespace {

std::string read_text(const std::filesystem::path& path) { return base::read_small_file(path).value_or(""); }

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The lines of a text, one at a time.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    // On a last line without a line feed `end` is npos, and substr then takes all that remains.
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::string unquote(std::string_view value) {
  value = trim(value);
  // Needs two characters so that a lone quote is not taken for a pair. Only the outer pair goes;
  // backslash escapes inside stay as written.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

std::string os_release_name(std::string_view text) {
  std::string pretty;
  std::string name;
  std::string version;
  for_each_line(text, [&](std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // The whole key is compared, so VERSION_ID is not mistaken for VERSION. If a key is repeated,
    // the last one counts.
    const std::string_view key = trim(line.substr(0, eq));
    if (key == "PRETTY_NAME") pretty = unquote(line.substr(eq + 1));
    if (key == "NAME") name = unquote(line.substr(eq + 1));
    if (key == "VERSION") version = unquote(line.substr(eq + 1));
  });
  if (!pretty.empty()) return pretty;
  if (name.empty()) return version;
  // NAME=Foo with VERSION=1.2 gives "Foo 1.2".
  return version.empty() ? name : name + " " + version;
}

CpuSummary summarize_cpuinfo(std::string_view text) {
  CpuSummary summary;
  // Core ids repeat from one socket to the next, and threads of one core share an id, so a core is
  // the pair of both ids. Two sockets with cores 0 and 1 and two threads each make 8 processors
  // but 4 pairs.
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical_id;
  bool every_processor_named_its_core = true;
  bool in_processor = false;
  bool core_named = false;
  // Settles the block just read. It runs at each new "processor" line and once more after the
  // text, as nothing follows the last block.
  auto end_processor = [&] {
    if (in_processor && !core_named) every_processor_named_its_core = false;
    in_processor = false;
    core_named = false;
  };
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (key == "processor") {
      end_processor();
      in_processor = true;
      // Keeps a block without a physical id from inheriting the one before. Within a block, the
      // physical id has to come ahead of the core id that uses it.
      physical_id.clear();
      ++summary.processors;
    } else if (key == "model name" && summary.model.empty()) {
      summary.model = std::string(value);
    } else if (key == "physical id") {
      physical_id = std::string(value);
    } else if (key == "core id") {
      cores.emplace(physical_id, std::string(value));
      core_named = true;
    }
  });
  end_processor();
  // A single processor without a core id would make the count too low, so physical_cores is then
  // left unset.
  if (summary.processors > 0 && every_processor_named_its_core && !cores.empty()) summary.physical_cores = cores.size();
  return summary;
}

SystemInfo read_system_info(const std::filesystem::path& proc_root, const std::filesystem::path& etc_root) {
  SystemInfo info;
  info.os_version = os_release_name(read_text(etc_root / "os-release"));
  utsname names{};
  if (::uname(&names) == 0) info.arch = names.machine;
  const CpuSummary cpu = summarize_cpuinfo(read_text(proc_root / "cpuinfo"));
  info.cpu_model = cpu.model;
  info.physical_cores = cpu.physical_cores;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf describes the running machine whatever proc_root is; the count from cpuinfo is only
  // the fallback.
  info.logical_cores = online > 0 ? static_cast<std::uint64_t>(online) : cpu.processors;
  return info;
}

std::optional<std::string> boot_id(const std::filesystem::path& proc_root) {
  const std::string id(trim(read_text(proc_root / "sys/kernel/random/boot_id")));
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace tavik::platform
