#include "tavik/recorder_services/heartbeat.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

#include "tavik/audio_engine/mic_session_processes.h"
#include "tavik/base/utf8.h"
#include "tavik/platform/host_name.h"
#include "tavik/platform/process.h"
#include "tavik/platform/system_info.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::recorder_services {
namespace {

// A whole decimal number (an optional leading "+", no spaces) that fits.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

base::IoError invalid(std::string message) {
  return base::IoError::custom(std::errc::invalid_argument, std::move(message));
}

}  // namespace

std::string heartbeat_host_of(const std::optional<std::string>& name) {
  // A name that is not text, or the machine id's own stand-in for an
  // unreadable name, identifies no host.
  if (!name || !base::is_valid_utf8(*name) || *name == "unknown-machine") return std::string();
  return *name;
}

const std::string& cached_host_name() {
  static const std::string name = heartbeat_host_of(platform::host_name());
  return name;
}

std::string format_heartbeat(const Heartbeat& heartbeat) {
  return fmt::format("{}\n{}\n{}\n{}\n{}\n", heartbeat.pid, heartbeat.written_at, heartbeat.host.value_or(""),
                     heartbeat.process_start_ticks ? fmt::format("{}", *heartbeat.process_start_ticks) : "",
                     heartbeat.boot_id.value_or(""));
}

base::IoResult<Heartbeat> parse_heartbeat(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::unexpected(invalid("stream did not contain valid UTF-8"));
  const std::vector<std::string_view> lines = split_lines(text);
  Heartbeat heartbeat;
  const auto pid = lines.empty() ? std::nullopt : parse_number<std::uint32_t>(lines[0]);
  if (!pid) return std::unexpected(invalid("missing pid line"));
  heartbeat.pid = *pid;
  const auto written_at = lines.size() < 2 ? std::nullopt : parse_number<std::uint64_t>(lines[1]);
  if (!written_at) return std::unexpected(invalid("missing ts line"));
  heartbeat.written_at = *written_at;
  if (lines.size() > 2 && !trim(lines[2]).empty()) heartbeat.host = std::string(trim(lines[2]));
  if (lines.size() > 3) heartbeat.process_start_ticks = parse_number<std::uint64_t>(trim(lines[3]));
  if (lines.size() > 4 && !trim(lines[4]).empty()) heartbeat.boot_id = std::string(trim(lines[4]));
  return heartbeat;
}

base::IoResult<void> write_heartbeat(const std::filesystem::path& path) {
  Heartbeat heartbeat;
  heartbeat.pid = platform::current_process_id();
  heartbeat.written_at = static_cast<std::uint64_t>(std::max<std::int64_t>(session_store::now_unix_seconds(), 0));
  heartbeat.host = cached_host_name();
  heartbeat.process_start_ticks = audio_engine::process_creation_time(heartbeat.pid);
  heartbeat.boot_id = platform::boot_id();
  return sealfile::write_session_file(path, std::string_view(format_heartbeat(heartbeat)));
}

base::IoResult<Heartbeat> read_heartbeat(const std::filesystem::path& path) {
  auto bytes = sealfile::read_session_file(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return parse_heartbeat(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

LivenessProbe current_liveness_probe() {
  LivenessProbe probe;
  probe.host = cached_host_name();
  probe.own_pid = platform::current_process_id();
  probe.boot_id = platform::boot_id();
  probe.now_unix_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(session_store::now_unix_seconds(), 0));
  probe.process_start_ticks = [](std::uint32_t pid) { return audio_engine::process_creation_time(pid); };
  return probe;
}

bool heartbeat_is_live(const Heartbeat& heartbeat, const LivenessProbe& probe) {
  const std::uint64_t now = probe.now_unix_seconds;
  const bool young = heartbeat.written_at <= now ? now - heartbeat.written_at < HEARTBEAT_FRESH_SECONDS
                                                 : heartbeat.written_at - now <= HEARTBEAT_FRESH_SECONDS;
  const bool this_machine = !probe.host.empty() && heartbeat.host == probe.host;
  if (!this_machine) return young;

  if (heartbeat.boot_id && probe.boot_id && *heartbeat.boot_id != *probe.boot_id) return false;
  const std::optional<std::uint64_t> running =
      probe.process_start_ticks ? probe.process_start_ticks(heartbeat.pid) : std::nullopt;
  if (!running) return false;
  if (heartbeat.process_start_ticks) return *running == *heartbeat.process_start_ticks;
  // An older heartbeat names no start time: its process id alone may have
  // been given to another process since, so it counts only while fresh.
  return young;
}

}  // namespace tavik::recorder_services
