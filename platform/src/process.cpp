/*
 * Answers questions about a process from the files under proc_root: its name, its start, its age
 * and whether it holds a given file open. A process can end between two reads, so a failed read
 * gives nullopt or false rather than an error. Both time functions take the start ticks from the
 * process's stat file; one adds them to the system's boot time, the other subtracts them from the
 * boot clock. An id of 0 is refused by each lookup.
 */
#include "tavik/platform/process.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace tavik::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> process_name(std::uint32_t pid, const std::filesystem::path& proc_root) {
  // Id 0 is no process; /proc has no folder for it, but the check keeps a
  // parse of "0" from ever naming the scheduler.
  if (pid == 0) return std::nullopt;
  const std::filesystem::path dir = proc_root / std::to_string(pid);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) {
    std::string name = exe.filename().string();
    // Linux adds this suffix once the program's file has been removed, as an upgrade does to a
    // running program: "app (deleted)" becomes "app". The size test keeps a name from shrinking to
    // nothing.
    constexpr std::string_view DELETED = " (deleted)";
    if (name.size() > DELETED.size() && name.ends_with(DELETED)) name.resize(name.size() - DELETED.size());
    return name;
  }
  // Reached when the link cannot be read, as with kernel threads or, often, other users'
  // processes. A program's name may be cut to 15 characters here.
  std::ifstream comm(dir / "comm");
  std::string name;
  if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
  return name;
}

namespace {

std::optional<std::string> read_proc_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Text after the digits is ignored, so "123 4" gives 123. A leading space or sign gives nullopt,
// so callers must strip spaces first.
std::optional<std::uint64_t> leading_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The 22nd field of a stat line, the start in clock ticks after boot,
// counted after the closing parenthesis of the name (which may hold
// spaces and parentheses of its own).
std::optional<std::uint64_t> start_ticks_of_stat(std::string_view stat) {
  // The last parenthesis is the right one, because no field after the name contains any: "7 (a) b)
  // S 1" leaves " S 1".
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  // Fields 3 onwards; the start is field 22.
  for (int field = 3; field < 22; ++field) {
    // With only spaces left the search returns npos, and min turns that into the remaining length,
    // since remove_prefix must not go past the end.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::size_t end = rest.find(' ');
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return leading_decimal(rest);
}

std::optional<std::uint64_t> boot_time_seconds(std::string_view stat) {
  constexpr std::string_view KEY = "\nbtime ";
  const std::size_t at = stat.find(KEY);
  if (at == std::string_view::npos) return std::nullopt;
  return leading_decimal(stat.substr(at + KEY.size()));
}

}  // namespace

std::optional<std::int64_t> process_started_at_unix_ms(std::uint32_t pid, const std::filesystem::path& proc_root) {
  if (pid == 0) return std::nullopt;
  const auto stat = read_proc_text(proc_root / std::to_string(pid) / "stat");
  const auto system = read_proc_text(proc_root / "stat");
  if (!stat || !system) return std::nullopt;
  const auto ticks = start_ticks_of_stat(*stat);
  // The key starts with a line feed so that it matches only at the start of a line; the one added
  // here lets it match on the first line too.
  const auto boot = boot_time_seconds("\n" + *system);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || per_second <= 0) return std::nullopt;
  // Multiplies before dividing to keep the fraction of a second. At 100 ticks a second, 250 ticks
  // give 2500 ms; with a boot time of 1000 s the result is 1002500.
  return static_cast<std::int64_t>(*boot) * 1000 +
         static_cast<std::int64_t>(*ticks * 1000 / static_cast<std::uint64_t>(per_second));
}

std::optional<std::int64_t> process_age_ms(std::uint32_t pid, const std::filesystem::path& proc_root) {
  if (pid == 0) return std::nullopt;
  const auto stat = read_proc_text(proc_root / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  const auto ticks = start_ticks_of_stat(*stat);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  // CLOCK_BOOTTIME includes time spent suspended and does not jump when the wall clock is set.
  if (!ticks || per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const std::int64_t since_boot_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  const auto started_ms = static_cast<std::int64_t>(*ticks * 1000 / static_cast<std::uint64_t>(per_second));
  // A start that lies ahead of the clock gives 0: 5000 - 5010 is not reported as -10.
  return std::max<std::int64_t>(0, since_boot_ms - started_ms);
}

bool process_holds_file_open(std::uint32_t pid, std::uint64_t device, std::uint64_t inode,
                             const std::filesystem::path& proc_root) {
  if (pid == 0) return false;
  std::error_code error;
  // A folder that is missing or may not be read sets `error` and skips the loop, so false can also
  // mean that the descriptors could not be seen.
  std::filesystem::directory_iterator it(proc_root / std::to_string(pid) / "fd", error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    struct stat info {};
    // Follows the descriptor's link to the file it holds, even one whose
    // name was taken away.
    if (::stat(it->path().c_str(), &info) != 0) continue;
    // Inode numbers are unique only within one filesystem, so the device has to match as well.
    if (static_cast<std::uint64_t>(info.st_dev) == device && static_cast<std::uint64_t>(info.st_ino) == inode) {
      return true;
    }
  }
  return false;
}

}  // namespace tavik::platform
