#include "tavik/commands/settings_view_records.h"

// The settings library defines how MachineSettings is read and written (its
// members, kept keys and the unset provider choice) in a codec it declares
// in a private header. The page form embeds that record, so the same codec
// is declared here; the definition stays with the settings library.
namespace tavik::json {

template <>
struct Codec<foundation::MachineSettings> {
  static Status read(Reader& reader, foundation::MachineSettings& out);
  static Status read_value(const Value& value, foundation::MachineSettings& out, ValueMode mode);
  static void write(Writer& writer, const foundation::MachineSettings& value);
};

}  // namespace tavik::json

namespace tavik::commands {

json::Result<std::string> serialize_settings_view(const foundation::Settings& settings) {
  return foundation::render_settings(settings, /*pretty=*/false);
}

json::Result<std::string> serialize_machine_settings_event(const MachineSettingsEvent& event) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("machine");
  json::write_to(writer, event.machine);
  writer.key("settings");
  json::write_to(writer, event.settings);
  writer.end_object();
  return writer.take_result();
}

}  // namespace tavik::commands
