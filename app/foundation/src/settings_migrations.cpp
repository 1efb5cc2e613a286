/*
 * Carries older settings over into MachineSettings. Keys from an older machine file wait in the
 * extra map and are taken out of it even when their value is unusable, so they are not written
 * again; a speech setting that already has a value wins over them. The single-machine layout is
 * instead turned into a whole new record. keep_unknown_provider works the other way and puts a
 * value into extra.
 */
#include "settings_migrations.h"

#include <array>
#include <limits>
#include <sys/stat.h>

#include "tavik/base/utf8.h"
#include "tavik/json/json.h"

namespace tavik::foundation {

namespace {

// The ids of the speech-model catalogue; an older model path counts only
// when its file name is one of them.
constexpr std::array<std::string_view, 12> SPEECH_MODEL_IDS = {
    "ggml-tiny.bin",      "ggml-tiny.en.bin",  "ggml-base.bin",          "ggml-base.en.bin",
    "ggml-small.bin",     "ggml-small.en.bin", "ggml-medium.bin",        "ggml-medium.en.bin",
    "ggml-large-v3.bin",  "ggml-large-v3-turbo.bin", "speechanalyzer",
    "nemotron-speech-streaming-en-0.6b-560ms-int8"};

// An existing file "/m/ggml-base.bin" gives "ggml-base.bin"; a missing file or a name outside the
// catalogue gives nothing.
std::optional<std::string> active_model_from_path(const std::string& model_path) {
  struct stat info {};
  // stat follows links; a folder does not count.
  if (::stat(model_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const std::string name = std::filesystem::path(model_path).filename().native();
  if (!base::is_valid_utf8(name) || !is_known_speech_model_id(name)) return std::nullopt;
  return name;
}

// All or nothing: [500, 1000] is kept, [500, "x"] gives nothing. An empty array gives an empty
// ladder, which still counts as set.
std::optional<std::vector<std::int64_t>> hop_ladder_from(const json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::int64_t> ladder;
  for (const json::Value& element : value.as_array()) {
    if (element.type() == json::ValueType::Int) {
      ladder.push_back(element.as_i64());
    } else if (element.type() == json::ValueType::UInt &&
               element.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      ladder.push_back(static_cast<std::int64_t>(element.as_u64()));
    } else {
      return std::nullopt;
    }
  }
  return ladder;
}

// Anything but the exact string "off" counts as on, a missing choice included.
bool captions_choice_is_off(const json::Value& value) {
  const json::Value* choice = value.find("choice");
  return choice != nullptr && choice->is_string() && choice->as_string() == "off";
}

// Removes `key` from the map and gives its value, if it was there.
std::optional<json::Value> take(json::Object& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  // Moved out first, because erase destroys the element.
  json::Value value = std::move(it->second);
  map.erase(it);
  return value;
}

}  // namespace

bool is_known_speech_model_id(std::string_view name) {
  for (const std::string_view id : SPEECH_MODEL_IDS) {
    if (id == name) return true;
  }
  return false;
}

// A second run changes nothing, since the first has removed both keys.
void migrate_legacy_asr_keys(MachineSettings& settings) {
  if (auto path = take(settings.extra, "whisper_model_path")) {
    if (path->is_string() && !settings.asr.active) {
      if (auto active = active_model_from_path(path->as_string())) settings.asr.active = std::move(active);
    }
  }
  if (auto ladder = take(settings.extra, "live_hop_ladder_ms")) {
    if (!settings.asr.whisper.hop_ladder_ms) settings.asr.whisper.hop_ladder_ms = hop_ladder_from(*ladder);
  }
}

void migrate_legacy_live_captions(MachineSettings& settings) {
  if (auto captions = take(settings.extra, "live_captions")) {
    // Can switch captions off but not on; other values leave the setting as it was.
    if (captions_choice_is_off(*captions)) settings.show_live_captions = false;
  }
}

// Expects the text the settings were read from. A provider name that did not end up in ai_provider
// is kept in extra as it stood; text that does not parse, or a value that is not a string, adds
// nothing.
void keep_unknown_provider(MachineSettings& settings, std::string_view file_text) {
  if (settings.ai_provider.has_value()) return;
  auto value = json::parse(file_text);
  if (!value) return;
  const json::Value* provider = value->find("ai_provider");
  if (provider != nullptr && provider->is_string()) settings.extra.insert_or_assign("ai_provider", *provider);
}

// Leaves its input unchanged, so the caller still holds the older fields.
MachineSettings machine_settings_from_single_machine_layout(const Settings& settings, const std::string& host_key) {
  MachineSettings record;
  record.default_mic_source_id = settings.default_mic_source_id;
  // The model file must exist on this machine right now, otherwise no model is active.
  if (settings.whisper_model_path) record.asr.active = active_model_from_path(*settings.whisper_model_path);
  record.asr.whisper.hop_ladder_ms = settings.live_hop_ladder_ms;
  record.ui_zoom = settings.ui_zoom;
  record.mcp_port = settings.mcp_port;
  record.denoise_enabled = settings.denoise_enabled;
  record.mcp_enabled = settings.mcp_enabled;
  record.mcp_allow_write = settings.mcp_allow_write;
  record.debug_level = settings.debug_level;
  // The record has no unset state here, so a missing override becomes Auto.
  record.aec_mode_override = settings.aec_mode_override.value_or(AecModeOverride::Auto);
  // Captions were stored per host; without an entry for host_key the record keeps its default.
  if (auto it = settings.live_captions_by_machine.find(host_key); it != settings.live_captions_by_machine.end()) {
    record.show_live_captions = !captions_choice_is_off(it->second);
  }
  return record;
}

}  // namespace tavik::foundation
