#pragma once
// Small values the page exchanges with the commands: the tag as the page
// receives it, the earlier session whose tags are suggested, the provider
// ids, the kinds of the download queue and the other unit values the
// page sends inside command arguments. Names are matched exactly.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/tags_records.h"
#include "tavik/foundation/settings_enums.h"
#include "tavik/json/json.h"
#include "tavik/providers_http/download_kind.h"
#include "tavik/recording/attendee_records.h"

namespace tavik::commands {

// The tag as the page receives it: its members in order, the update time
// only when the tag has one, then the members this version does not know,
// in byte order of their names.
json::Result<std::string> serialize_tag_view(const Tag& tag);
json::Result<std::string> serialize_tag_views(const std::vector<Tag>& tags);

// The earlier session whose tags a suggestion offers again.
struct EarlierTags {
  std::string source_session_id;
  std::vector<std::string> tag_ids;
  bool operator==(const EarlierTags&) const = default;
};

const json::Record<EarlierTags>& json_record(json::Tag<EarlierTags>);

// null, or the object.
json::Result<std::string> serialize_earlier_tags(const std::optional<EarlierTags>& earlier);

// The written id of a provider.
std::string_view provider_kind_wire_name(foundation::ProviderKind kind);

// Each reads one value name from a command argument: a string naming a
// value, else "unknown variant `x`, expected one of ..." listing the names
// in declaration order, or an invalid-type error for another JSON type.
json::Result<foundation::ProviderKind> provider_kind_visitor(const json::Value& value);
json::Result<recording::AttendeeRole> attendee_role_visitor(const json::Value& value);
json::Result<providers_http::DownloadKind> download_kind_visitor(const json::Value& value);
json::Result<foundation::DebugLevel> debug_level_visitor(const json::Value& value);
json::Result<foundation::AecModeOverride> aec_mode_visitor(const json::Value& value);

// Takes the member "temperature" out of a chat request body and gives its
// value; the other members stay as they are.
std::optional<json::Value> remove_temperature(json::Object& body);

}  // namespace tavik::commands
