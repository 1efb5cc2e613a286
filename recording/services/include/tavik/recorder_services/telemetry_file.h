#pragma once
// The session's telemetry.jsonl (session_store::TELEMETRY_FILE) as a file: opened for the recording
// through a JsonlSink (thread "tavik-telemetry"), appended to by the
// finalize pipeline's stage records afterwards.
//
// Thread contract: any thread; blocking file work.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"

#include "tavik/recorder_services/jsonl_sink.h"

namespace tavik::recorder_services {

inline constexpr const char* TELEMETRY_THREAD = "tavik-telemetry";

// The sink of the session's telemetry.jsonl. Never fails: when the file
// cannot be opened it logs WARN "telemetry open failed ({}); this session
// records none" (target recording::telemetry) and returns a disabled sink.
JsonlSinkHandle open_telemetry_sink(const std::filesystem::path& session_dir);

// Appends one stage record (stamped now) to the session's telemetry.jsonl
// outside any sink. Never fails towards the caller: a failure is logged at
// DEBUG as "telemetry stage {}: {}".
void record_telemetry_stage(const std::filesystem::path& session_dir, std::string_view stage);

// Cuts the words records of the session's telemetry.jsonl at `cut_ms`:
// word entries that start at or after the cut go, and so does a words
// record left without any; lines that are no JSON are dropped; every other
// line stays byte for byte. The file is replaced atomically (sealed in a
// sealed folder) under the folder's path lock. A missing file is success.
base::IoResult<void> trim_telemetry_words(const std::filesystem::path& session_dir, std::uint64_t cut_ms);

// The lines that cut leaves in the file, without writing them; none when
// the file is missing. For a caller that replaces the file together with
// others.
base::IoResult<std::optional<std::vector<std::string>>> telemetry_lines_cut_at(const std::filesystem::path& session_dir,
                                                                               std::uint64_t cut_ms);

// The same cut applied to one line: the line to keep, or none.
std::optional<std::string> trim_telemetry_line(std::string_view line, std::uint64_t cut_ms);

}  // namespace tavik::recorder_services
