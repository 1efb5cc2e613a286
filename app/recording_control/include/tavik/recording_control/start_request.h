#pragma once
// StartRequest: the argument "req" of start_recording. Only mic_source_id
// is required; optional scalars accept null as absent; tag_ids and
// attendees, when present, must be arrays. Unknown keys are ignored (also
// inside attendees); a key given twice is refused.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/recording/attendee_records.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::recording_control {

struct StartRequest {
  std::uint32_t mic_source_id = 0;
  std::optional<std::uint32_t> system_source_id;
  std::optional<std::string> session_id;
  std::optional<std::string> title;
  std::vector<std::string> tag_ids;
  std::optional<std::string> notes_md;
  std::optional<std::string> meeting_id;
  std::optional<recording::CalendarLink> calendar_link;
  std::vector<recording::Attendee> attendees;
  std::optional<bool> single_local_speaker;
  bool operator==(const StartRequest&) const = default;
};

const json::Record<StartRequest>& json_record(json::Tag<StartRequest>);

// Reads the command's argument value; the error is the reading's reason
// ("missing field `mic_source_id`", "expected struct StartRequest", ...).
json::Result<StartRequest> read_start_request(const json::Value& value);

}  // namespace tavik::recording_control
