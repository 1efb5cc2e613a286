#include "tavik/audio_engine/mic_volume.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "log_targets.h"
#include "pulse_introspect.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/base/log.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::audio_engine {
namespace {

using pulse::Connection;

// The microphone (not a monitor) whose id matches.
std::optional<pulse::SourceEntry> find_mic(Connection& connection, std::uint32_t id) {
  auto sources = pulse::list_sources(connection);
  if (!sources) return std::nullopt;
  for (auto& source : *sources) {
    if (!source.is_monitor && !source.name.empty() && endpoint_id_hash(source.name) == id) return source;
  }
  return std::nullopt;
}

bool set_volume_by_name(Connection& connection, const std::string& name, float level) {
  auto source = pulse::source_by_name(connection, name);
  if (!source || !*source) return false;
  pa_cvolume volume;
  const double clamped = std::clamp(static_cast<double>(level), 0.0, 1.0);
  pa_cvolume_set(&volume, static_cast<unsigned>((*source)->channels),
                 static_cast<pa_volume_t>(clamped * static_cast<double>(PA_VOLUME_NORM) + 0.5));
  struct Outcome {
    bool ok = false;
  } outcome;
  auto done = [](pa_context*, int success, void* userdata) { static_cast<Outcome*>(userdata)->ok = success != 0; };
  const bool answered = connection.wait(
      pa_context_set_source_volume_by_name(connection.context(), name.c_str(), &volume, done, &outcome));
  return answered && outcome.ok;
}

bool set_mute_by_name(Connection& connection, const std::string& name, bool muted) {
  struct Outcome {
    bool ok = false;
  } outcome;
  auto done = [](pa_context*, int success, void* userdata) { static_cast<Outcome*>(userdata)->ok = success != 0; };
  const bool answered = connection.wait(
      pa_context_set_source_mute_by_name(connection.context(), name.c_str(), muted ? 1 : 0, done, &outcome));
  return answered && outcome.ok;
}

std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<float> get_mic_endpoint_volume(std::uint32_t id) {
  auto connection = Connection::open("tavik mic volume");
  if (!connection) return std::nullopt;
  auto mic = find_mic(**connection, id);
  if (!mic) return std::nullopt;
  return mic->volume;
}

bool set_mic_endpoint_volume(std::uint32_t id, float level) {
  auto connection = Connection::open("tavik mic volume");
  if (!connection) return false;
  auto mic = find_mic(**connection, id);
  return mic && set_volume_by_name(**connection, mic->name, level);
}

std::optional<bool> get_mic_muted(std::uint32_t id) {
  auto connection = Connection::open("tavik mic mute");
  if (!connection) return std::nullopt;
  auto mic = find_mic(**connection, id);
  if (!mic) return std::nullopt;
  return mic->muted;
}

bool set_mic_muted(std::uint32_t id, bool muted) {
  auto connection = Connection::open("tavik mic mute");
  if (!connection) return false;
  auto mic = find_mic(**connection, id);
  return mic && set_mute_by_name(**connection, mic->name, muted);
}

std::string format_mic_record(const std::vector<ChangedMic>& mics) {
  std::string text;
  for (const ChangedMic& mic : mics) {
    text += escape(mic.source_name);
    text += '\t';
    text += mic.level ? fmt::format("{}", *mic.level) : std::string("-");
    if (mic.muted_here) text += "\tmuted";
    text += '\n';
  }
  return text;
}

std::vector<ChangedMic> parse_mic_record(std::string_view text) {
  std::vector<ChangedMic> mics;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    auto name = unescape(line.substr(0, tab));
    if (!name || name->empty()) continue;
    std::string_view rest = line.substr(tab + 1);
    const std::size_t tab2 = rest.find('\t');
    const std::string_view level_text = rest.substr(0, tab2);
    ChangedMic mic{*name, std::nullopt, tab2 != std::string_view::npos && rest.substr(tab2 + 1) == "muted"};
    if (level_text != "-") {
      float level = 0.0F;
      const auto [ptr, ec] = std::from_chars(level_text.data(), level_text.data() + level_text.size(), level);
      if (ec != std::errc() || ptr != level_text.data() + level_text.size() || !(level >= 0.0F && level <= 1.0F)) {
        continue;
      }
      mic.level = level;
    }
    if (mic.level || mic.muted_here) mics.push_back(std::move(mic));
  }
  return mics;
}

MicLevelKeeper::MicLevelKeeper(std::filesystem::path record_file) : m_record_file(std::move(record_file)) {}

MicLevelKeeper::~MicLevelKeeper() { restore_all(); }

std::size_t MicLevelKeeper::restore_after_crash() {
  auto text = syncsafe::syncsafe_read_to_string(m_record_file);
  if (!text) return 0;
  std::size_t restored = 0;
  const auto mics = parse_mic_record(*text);
  if (!mics.empty()) {
    auto connection = Connection::open("tavik mic restore");
    // Without the server (not up yet after login) nothing can be put back:
    // keep the record for the next start rather than forget the user's level.
    if (!connection) {
      TAVIK_LOG_WARN(log_target::VOLUME, "microphone levels left changed by the last run wait for the audio server: {}",
                     connection.error().to_string());
      return 0;
    }
    for (const ChangedMic& mic : mics) {
      bool ok = true;
      if (mic.level) ok = set_volume_by_name(**connection, mic.source_name, *mic.level) && ok;
      if (mic.muted_here) ok = set_mute_by_name(**connection, mic.source_name, false) && ok;
      if (ok) {
        ++restored;
        TAVIK_LOG_INFO(log_target::VOLUME, "microphone {} put back as it was before the last run", mic.source_name);
      } else {
        TAVIK_LOG_WARN(log_target::VOLUME, "microphone {} left changed by the last run could not be put back",
                       mic.source_name);
      }
    }
  }
  (void)syncsafe::syncsafe_remove_file(m_record_file);
  return restored;
}

bool MicLevelKeeper::save_locked() {
  std::vector<ChangedMic> mics;
  for (const auto& [id, original] : m_changed) {
    if (original.level || original.muted_here) mics.push_back({original.source_name, original.level, original.muted_here});
  }
  if (mics.empty()) {
    auto removed = syncsafe::syncsafe_remove_file(m_record_file);
    return removed.has_value() || !std::filesystem::exists(m_record_file);
  }
  return syncsafe::syncsafe_write_atomic(m_record_file, format_mic_record(mics)).has_value();
}

bool MicLevelKeeper::set_level(std::uint32_t id, float level) {
  std::lock_guard lock(m_mutex);
  auto connection = Connection::open("tavik mic volume");
  if (!connection) return false;
  auto mic = find_mic(**connection, id);
  if (!mic) return false;
  Original& original = m_changed[id];
  original.source_name = mic->name;
  if (!original.level) {
    original.level = mic->volume;
    // Without the record a crash could leave the level changed for good,
    // so no change is made when it cannot be written.
    if (!save_locked()) {
      original.level.reset();
      return false;
    }
  }
  return set_volume_by_name(**connection, mic->name, level);
}

bool MicLevelKeeper::set_muted(std::uint32_t id, bool muted) {
  std::lock_guard lock(m_mutex);
  auto connection = Connection::open("tavik mic mute");
  if (!connection) return false;
  auto mic = find_mic(**connection, id);
  if (!mic) return false;
  Original& original = m_changed[id];
  original.source_name = mic->name;
  if (muted) {
    if (mic->muted) return true;  // already muted by the user: nothing of ours to undo later
    original.muted_here = true;
    if (!save_locked()) {
      original.muted_here = false;
      return false;
    }
    return set_mute_by_name(**connection, mic->name, true);
  }
  if (!original.muted_here) return false;
  if (!set_mute_by_name(**connection, mic->name, false)) return false;
  original.muted_here = false;
  (void)save_locked();
  return true;
}

bool MicLevelKeeper::restore_locked(std::uint32_t id, bool level, bool mute) {
  auto it = m_changed.find(id);
  if (it == m_changed.end()) return false;
  Original& original = it->second;
  auto connection = Connection::open("tavik mic restore");
  if (!connection) return false;
  bool ok = true;
  bool did = false;
  if (level && original.level) {
    did = true;
    if (set_volume_by_name(**connection, original.source_name, *original.level)) {
      original.level.reset();
    } else {
      ok = false;
    }
  }
  if (mute && original.muted_here) {
    did = true;
    if (set_mute_by_name(**connection, original.source_name, false)) {
      original.muted_here = false;
    } else {
      ok = false;
    }
  }
  if (!original.level && !original.muted_here) m_changed.erase(it);
  (void)save_locked();
  return did && ok;
}

bool MicLevelKeeper::restore_level(std::uint32_t id) {
  std::lock_guard lock(m_mutex);
  return restore_locked(id, true, false);
}

void MicLevelKeeper::restore_all() {
  std::lock_guard lock(m_mutex);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, original] : m_changed) ids.push_back(id);
  for (const std::uint32_t id : ids) (void)restore_locked(id, true, true);
}

}  // namespace tavik::audio_engine
