/*
 * Maps the per-machine settings to and from JSON through static tables that tie member names to
 * struct fields. Text enters through deserialize_machine_settings and leaves through
 * serialize_machine_settings, and the MachineSettings codec at the end does the work for both. On
 * reading, that codec drops a retired member; on writing, it leaves out `extra` entries that would
 * repeat a member the tables write. The name lists used for this must change together with the
 * tables.
 */
#include "tavik/foundation/machine_settings.h"

#include <array>

#include "tavik/foundation/settings_json.h"

namespace tavik::foundation {

namespace {

// Must hold the same names as machine_settings_record. A field added there but not here would let
// an `extra` entry of that name through, and the member would be written twice.
constexpr std::array<std::string_view, 20> MACHINE_MEMBERS = {
    "default_mic_key", "default_mic_source_id", "aec_mode_override", "show_live_captions", "denoise_enabled",
    "live_speaker_names", "debug_level", "asr", "ai_provider", "ui_zoom",
    "css_theme", "appearance", "show_tray_icon", "minimize_on_close", "mcp_enabled",
    "mcp_port", "mcp_allow_write", "nerd_mode", "record_hotkey", "meeting_prompt"};
// The same list for json_record of AsrSettings, whose own `extra` map can clash in the same way.
constexpr std::array<std::string_view, 2> ASR_MEMBERS = {"active", "whisper"};

constexpr std::string_view PROVIDER_EXPECTED = "a provider name or null";

// Older versions stored the machine-bound vault's label here. The label is
// the program's own now (every machine-mode vault is sealed with it), so a
// file that still names one is read without it and the next write drops
// it: a hand edit can no longer lock the vault out of its own machine.
constexpr std::string_view RETIRED_VAULT_LABEL = "vault_machine_label";

// Takes the status of a finished read and hands it back unchanged. The settings are touched only
// after a success; a failed read leaves them as the reader left them.
json::Status without_retired_members(json::Status status, MachineSettings& settings) {
  if (status) {
    if (auto it = settings.extra.find(RETIRED_VAULT_LABEL); it != settings.extra.end()) settings.extra.erase(it);
  }
  return status;
}

// Whether an `extra` entry would repeat a member the record writes itself;
// a name written twice would make the next read fail.
bool shadows_written_member(const MachineSettings& settings, std::string_view key) {
  for (const std::string_view member : MACHINE_MEMBERS) {
    if (key != member) continue;
    // The record omits ai_provider while it has no value, so an `extra` entry of that name repeats
    // nothing then and may stay. Once a value is set, even the one written as null, the entry
    // clashes. Every other name in the list clashes in all cases.
    return !(member == "ai_provider" && !settings.ai_provider.has_value());
  }
  return false;
}

// Looks for a clash without changing or copying anything, so that the settings are copied only
// when there is something to remove. It must test the same conditions as filtered_for_writing, or
// a clash would be written unfiltered.
bool needs_filtering(const MachineSettings& settings) {
  for (const auto& [key, value] : settings.extra) {
    if (shadows_written_member(settings, key)) return true;
  }
  // Neither asr field carries omit_none, so there is no exception here like the one for
  // ai_provider.
  for (const std::string_view member : ASR_MEMBERS) {
    if (settings.asr.extra.contains(member)) return true;
  }
  return false;
}

// Works on a copy because the caller's settings are const and keep their entries. With "ui_zoom"
// and "note" in `extra`, the copy keeps "note" alone, and the value of ui_zoom comes from the
// struct field.
MachineSettings filtered_for_writing(const MachineSettings& settings) {
  MachineSettings copy = settings;
  std::erase_if(copy.extra, [&](const auto& entry) { return shadows_written_member(settings, entry.first); });
  for (const std::string_view member : ASR_MEMBERS) {
    if (auto it = copy.asr.extra.find(member); it != copy.asr.extra.end()) copy.asr.extra.erase(it);
  }
  return copy;
}

}  // namespace

const json::UnitEnum<AecModeOverride>& json_enum(json::Tag<AecModeOverride>) {
  // A function-local static is built on the first call, safely even when threads race for it, and
  // the returned reference stays valid until the program ends. The other tables here work the same
  // way. The strings are what stands in the file, so renaming one changes the stored format.
  static const json::UnitEnum<AecModeOverride> names{
      {"auto", AecModeOverride::Auto}, {"always", AecModeOverride::Always}, {"never", AecModeOverride::Never}};
  return names;
}

const json::UnitEnum<DebugLevel>& json_enum(json::Tag<DebugLevel>) {
  static const json::UnitEnum<DebugLevel> names{
      {"off", DebugLevel::Off}, {"basic", DebugLevel::Basic}, {"full", DebugLevel::Full}};
  return names;
}

const json::Record<WhisperTune>& json_record(json::Tag<WhisperTune>) {
  static const json::Record<WhisperTune> record("WhisperTune",
                                                {
                                                    json::field<&WhisperTune::language>("language").defaulted(),
                                                    json::field<&WhisperTune::window_cap_s>("window_cap_s").defaulted(),
                                                    json::field<&WhisperTune::threads>("threads").defaulted(),
                                                    json::field<&WhisperTune::hop_ladder_ms>("hop_ladder_ms").defaulted(),
                                                });
  return record;
}

const json::Record<MeetingPrompt>& json_record(json::Tag<MeetingPrompt>) {
  static const json::Record<MeetingPrompt> record(
      "MeetingPrompt", {
                           json::field<&MeetingPrompt::enabled>("enabled").defaulted(),
                           json::field<&MeetingPrompt::snooze_until>("snooze_until").defaulted(),
                           json::field<&MeetingPrompt::stop_enabled>("stop_enabled").defaulted(),
                       });
  return record;
}

const json::Record<AsrSettings>& json_record(json::Tag<AsrSettings>) {
  static const json::Record<AsrSettings> record("AsrSettings",
                                                {
                                                    json::field<&AsrSettings::active>("active").defaulted(),
                                                    json::field<&AsrSettings::whisper>("whisper").defaulted(),
                                                    json::extra<&AsrSettings::extra>(),
                                                });
  return record;
}

const json::Record<MachineSettings>& machine_settings_record() {
  using M = MachineSettings;
  // Only ai_provider needs its own codec, since it has to tell three states apart: no value, an
  // explicit none and a named provider. omit_none leaves the member out for the first, and the
  // codec writes null for the second.
  static const json::Record<M> record(
      "MachineSettings",
      {
          json::field<&M::default_mic_key>("default_mic_key").defaulted(),
          json::field<&M::default_mic_source_id>("default_mic_source_id").defaulted(),
          json::field<&M::aec_mode_override>("aec_mode_override").defaulted(),
          json::field<&M::show_live_captions>("show_live_captions").defaulted(),
          json::field<&M::denoise_enabled>("denoise_enabled").defaulted(),
          json::field<&M::live_speaker_names>("live_speaker_names").defaulted(),
          json::field<&M::debug_level>("debug_level").defaulted(),
          json::field<&M::asr>("asr").defaulted(),
          json::field<&M::ai_provider>("ai_provider").with<AiProviderCodec>().defaulted().omit_none(),
          json::field<&M::ui_zoom>("ui_zoom").defaulted(),
          json::field<&M::css_theme>("css_theme").defaulted(),
          json::field<&M::appearance>("appearance").defaulted(),
          json::field<&M::show_tray_icon>("show_tray_icon").defaulted(),
          json::field<&M::minimize_on_close>("minimize_on_close").defaulted(),
          json::field<&M::mcp_enabled>("mcp_enabled").defaulted(),
          json::field<&M::mcp_port>("mcp_port").defaulted(),
          json::field<&M::mcp_allow_write>("mcp_allow_write").defaulted(),
          json::field<&M::nerd_mode>("nerd_mode").defaulted(),
          json::field<&M::record_hotkey>("record_hotkey").defaulted(),
          json::field<&M::meeting_prompt>("meeting_prompt").defaulted(),
          json::extra<&M::extra>(),
      });
  return record;
}

// The first character decides: 'n' can only begin null, a quote begins a name, and anything else
// is a type error that tells what was expected.
json::Status AiProviderCodec::read(json::Reader& reader, AiProviderChoice& out) {
  const int c = reader.peek();
  if (c == 'n') {
    TRY(reader.try_null());
    out = AI_PROVIDER_NONE;
    return {};
  }
  if (c != '"') return std::unexpected(reader.invalid_type(PROVIDER_EXPECTED));
  const std::string_view name = TRY(reader.read_string());
  const auto kind = provider_kind_from_name(name);
  // A name that provider_kind_from_name does not know becomes AI_PROVIDER_UNSET instead of an
  // error, so one unknown provider does not make the whole settings file unreadable.
  out = kind ? AiProviderChoice(kind) : AI_PROVIDER_UNSET;
  return {};
}

// The counterpart of read for JSON that is already parsed. Both must keep the same rules for null,
// unknown names and wrong types, or the same settings would load differently depending on the
// path.
json::Status AiProviderCodec::read_value(const json::Value& value, AiProviderChoice& out, json::ValueMode) {
  if (value.is_null()) {
    out = AI_PROVIDER_NONE;
    return {};
  }
  if (!value.is_string()) {
    return std::unexpected(json::Error(json::invalid_type_message(json::found_value(value), PROVIDER_EXPECTED)));
  }
  const auto kind = provider_kind_from_name(value.as_string());
  out = kind ? AiProviderChoice(kind) : AI_PROVIDER_UNSET;
  return {};
}

void AiProviderCodec::write(json::Writer& writer, const AiProviderChoice& value) {
  // The choice is an optional within an optional, and both levels must be filled before the double
  // dereference. If either is empty, null is written.
  if (value.has_value() && value->has_value()) {
    writer.string(provider_kind_name(**value));
  } else {
    writer.null();
  }
}

json::Result<MachineSettings> deserialize_machine_settings(std::string_view text) {
  return json::read<MachineSettings>(text);
}

json::Result<std::string> serialize_machine_settings(const MachineSettings& settings, bool pretty) {
  return json::write(settings, pretty ? json::Style::Pretty : json::Style::Compact);
}

}  // namespace tavik::foundation

namespace tavik::json {

Status Codec<foundation::MachineSettings>::read(Reader& reader, foundation::MachineSettings& out) {
  // `out` is passed by reference and the read runs before the function's body, so the retired
  // member is looked for in the settings just filled.
  return foundation::without_retired_members(foundation::machine_settings_record().read(reader, out), out);
}

Status Codec<foundation::MachineSettings>::read_value(const Value& value, foundation::MachineSettings& out,
                                                      ValueMode mode) {
  return foundation::without_retired_members(foundation::machine_settings_record().read_value(value, out, mode), out);
}

void Codec<foundation::MachineSettings>::write(Writer& writer, const foundation::MachineSettings& value) {
  // Without a clash the caller's object is written directly; the filtered copy lives just long
  // enough for its own write.
  if (foundation::needs_filtering(value)) {
    foundation::machine_settings_record().write(writer, foundation::filtered_for_writing(value));
  } else {
    foundation::machine_settings_record().write(writer, value);
  }
}

}  // namespace tavik::json
