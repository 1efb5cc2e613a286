#include "tavik/compress/export_temporaries.h"

#include <sys/stat.h>

#include <charconv>
#include <mutex>
#include <set>
#include <string>

#include "export_in_flight.h"
#include "tavik/platform/process.h"
#include "tavik/session_store/leftover_temporaries.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::compress {
namespace {

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// The temporaries of this process's running exports, behind one lock that
// the sweep holds from its look to its removal.
struct InFlightExports {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

InFlightExports& in_flight_exports() {
  // Never destroyed: an export may end while the process exits.
  static auto* exports = new InFlightExports();
  return *exports;
}

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The last write of a regular file; none for anything else (a link, a
// folder, an entry that is gone).
std::optional<timespec> last_write_of_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mtim;
}

}  // namespace

namespace detail {

ExportInFlight::ExportInFlight(std::filesystem::path temporary) : m_temporary(std::move(temporary)) {
  InFlightExports& exports = in_flight_exports();
  std::lock_guard lock(exports.mutex);
  exports.paths.insert(m_temporary);
}

ExportInFlight::~ExportInFlight() {
  InFlightExports& exports = in_flight_exports();
  std::lock_guard lock(exports.mutex);
  exports.paths.erase(m_temporary);
}

}  // namespace detail

std::filesystem::path export_temporary_path(const std::filesystem::path& session_folder, std::uint32_t pid,
                                            std::uint64_t sequence) {
  return session_folder / (std::string(session_store::MEETING_AUDIO_FILE) + "." + std::to_string(pid) + "." +
                           std::to_string(sequence) + std::string(TEMPORARY_SUFFIX));
}

std::optional<ExportTemporaryName> parse_export_temporary_name(std::string_view file_name) {
  const std::string prefix = std::string(session_store::MEETING_AUDIO_FILE) + ".";
  if (!file_name.starts_with(prefix) || !file_name.ends_with(TEMPORARY_SUFFIX)) return std::nullopt;
  file_name.remove_prefix(prefix.size());
  if (file_name.size() < TEMPORARY_SUFFIX.size()) return std::nullopt;
  file_name.remove_suffix(TEMPORARY_SUFFIX.size());
  const auto dot = file_name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto pid = decimal<std::uint32_t>(file_name.substr(0, dot));
  const auto sequence = decimal<std::uint64_t>(file_name.substr(dot + 1));
  if (!pid || !sequence) return std::nullopt;
  return ExportTemporaryName{*pid, *sequence};
}

ExportTemporarySweep remove_abandoned_export_temporaries(const std::filesystem::path& session_folder,
                                                         std::int64_t now_unix_seconds) {
  ExportTemporarySweep sweep;
  std::error_code ec;
  std::filesystem::directory_iterator entries(session_folder, ec);
  if (ec) return sweep;
  std::vector<std::pair<std::filesystem::path, ExportTemporaryName>> candidates;
  for (const auto& entry : entries) {
    if (auto name = parse_export_temporary_name(entry.path().filename().string())) {
      candidates.emplace_back(entry.path(), *name);
    }
  }
  for (const auto& [path, name] : candidates) {
    const auto written = last_write_of_plain_file(path);
    if (!written) continue;
    const auto writer = session_store::temporary_writer(
        name.pid, static_cast<std::int64_t>(written->tv_sec) * 1000 + written->tv_nsec / 1'000'000);
    if (writer == session_store::TemporaryWriter::AnotherRunning) continue;
    InFlightExports& exports = in_flight_exports();
    std::lock_guard lock(exports.mutex);
    if (exports.paths.contains(path)) continue;
    const auto quiet = session_store::leftover_quiet(static_cast<std::int64_t>(written->tv_sec), now_unix_seconds);
    if (!quiet.quiet) {
      if (!sweep.look_again_at || quiet.quiet_at < *sweep.look_again_at) sweep.look_again_at = quiet.quiet_at;
      continue;
    }
    if (syncsafe::syncsafe_remove_file(path)) sweep.removed.push_back(path);
  }
  return sweep;
}

}  // namespace tavik::compress
