#pragma once
// The running AI jobs as every window sees them: one entry per job, in the
// registry's order, [] when none runs.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::commands {

// What a job makes, in declaration order.
enum class AiJobKind : std::uint8_t { Summary, Chapters };

struct AiJobEntry {
  std::string session_id;
  AiJobKind kind = AiJobKind::Summary;
  std::int64_t started_at_unix_seconds = 0;
  bool operator==(const AiJobEntry&) const = default;
};

const json::UnitEnum<AiJobKind>& json_enum(json::Tag<AiJobKind>);
const json::Record<AiJobEntry>& json_record(json::Tag<AiJobEntry>);

// The payload of "ai-jobs:changed" and the answer of ai_jobs_list.
json::Result<std::string> serialize_ai_jobs(const std::vector<AiJobEntry>& jobs);

}  // namespace tavik::commands
