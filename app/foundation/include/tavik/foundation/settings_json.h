#pragma once
// The JSON tables of the settings records: enum names, record tables and
// the codec of MachineSettings, shared by the two records' files (the
// profile-wide record holds machine records in its older `machines` map)
// and by the records that embed or patch them (the page's settings values,
// the settings commands' patches).

#include "tavik/foundation/machine_settings.h"
#include "tavik/foundation/settings.h"
#include "tavik/json/json.h"

namespace tavik::foundation {

const json::UnitEnum<AecModeOverride>& json_enum(json::Tag<AecModeOverride>);
const json::UnitEnum<DebugLevel>& json_enum(json::Tag<DebugLevel>);

const json::Record<WhisperTune>& json_record(json::Tag<WhisperTune>);
const json::Record<MeetingPrompt>& json_record(json::Tag<MeetingPrompt>);
const json::Record<AsrSettings>& json_record(json::Tag<AsrSettings>);

// The table of MachineSettings itself; reached through the codec below,
// which adds the rule for `extra` entries named like members.
const json::Record<MachineSettings>& machine_settings_record();

// This machine's provider choice: a kind name, null (explicitly none), or
// a string this version does not know (read as unset, without an error).
struct AiProviderCodec {
  static json::Status read(json::Reader& reader, AiProviderChoice& out);
  static json::Status read_value(const json::Value& value, AiProviderChoice& out, json::ValueMode mode);
  static void write(json::Writer& writer, const AiProviderChoice& value);
};

}  // namespace tavik::foundation

namespace tavik::json {

template <>
struct Codec<foundation::MachineSettings> {
  static Status read(Reader& reader, foundation::MachineSettings& out);
  static Status read_value(const Value& value, foundation::MachineSettings& out, ValueMode mode);
  static void write(Writer& writer, const foundation::MachineSettings& value);
};

}  // namespace tavik::json
