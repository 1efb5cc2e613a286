#pragma once
// The records of a session's telemetry.jsonl: one compact JSON object per
// line, each beginning with "v" (always 1), "wall_ms" (the record's
// wall-clock time in unix milliseconds) and "kind", followed by the kind's
// own members in a fixed order. The file tells on which machine and build
// a session was recorded, with which devices and live engines, how the
// process fared, how live recognition kept up and how many lines were lost.
//
// Thread contract: pure functions (collect_host_info reads the system);
// records are built on the producing thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavik/audio_engine/capture_source.h"

namespace tavik::recorder_services {

// The machine and build a session was recorded with.
struct HostInfo {
  std::string app_version;
  std::string build_sha;
  std::string os;  // "linux"
  std::string os_version;
  std::string arch;
  std::string cpu_model;
  std::uint64_t logical_cores = 0;
  std::optional<std::uint64_t> physical_cores;
  bool operator==(const HostInfo&) const = default;
};

// Built once per recording by recording control, from the application's
// version and the short source revision of the build.
HostInfo collect_host_info(std::string app_version, std::string build_sha);

// A live engine by name and model label.
struct EngineLabel {
  std::string engine;
  std::string model;
  bool operator==(const EngineLabel&) const = default;
};

// What the recorder knows of the session at its start.
struct SessionHeader {
  std::string session_id;
  std::uint64_t session_start_wall_ms = 0;
  std::string live_mode;  // "realtime" with live engines, else "off"
  std::optional<EngineLabel> engine;
  std::vector<EngineLabel> fallbacks;
  std::string mic_device;
  std::string system_device;
  std::uint32_t sample_rate = 0;
};

// One sample of the process's own resource use.
struct ProcStats {
  float cpu_pct = 0;  // share of one processor, one decimal; 200.0 is two busy cores
  float rss_mb = 0;
  std::optional<std::uint32_t> threads;
  std::vector<std::pair<std::string, float>> thread_cpu;
};

// A finally recognised word with the wall-clock milliseconds at which it
// was first seen in an interim result (none when it never was).
struct WordEntry {
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::optional<std::int64_t> first_seen;
  bool operator==(const WordEntry&) const = default;
};

using audio_engine::Track;

namespace telemetry_events {
struct Header {
  HostInfo host;
  SessionHeader session;
};
struct Anchor {
  Track track;
  std::uint32_t audio_ms;
};
struct Words {
  Track track;
  std::string engine;
  std::vector<WordEntry> words;
};
struct Decode {
  Track track;
  std::string engine;
  std::uint32_t decoded_ms;
  std::uint32_t step_ms;
  std::vector<std::uint32_t> cost_ms;
  std::uint32_t backlog_ms;
};
struct Result {
  Track track;
  std::string engine;
  std::uint32_t audio_end_ms;
  std::uint32_t fed_ms;
  bool final;
  std::uint32_t words;
};
struct Proc {
  ProcStats stats;
};
struct Stage {
  std::string stage;
};
struct End {
  std::uint64_t dropped;
};
}  // namespace telemetry_events

using TelemetryEvent =
    std::variant<telemetry_events::Header, telemetry_events::Anchor, telemetry_events::Words, telemetry_events::Decode,
                 telemetry_events::Result, telemetry_events::Proc, telemetry_events::Stage, telemetry_events::End>;

// The record's line, without a line terminator. Floats are written in
// their shortest 32-bit form ("100.0"), non-finite ones as null.
std::string telemetry_record(std::uint64_t wall_ms, const TelemetryEvent& event);

}  // namespace tavik::recorder_services
