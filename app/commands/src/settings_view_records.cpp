#include "tavik/commands/settings_view_records.h"

#include "tavik/foundation/settings_json.h"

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
