/*
 * Turns one telemetry event into a single compact JSON object, returned as text. telemetry_record
 * opens the object, writes the members shared by all records, then lets std::visit pick the
 * Members overload that adds the event's own members before the object is closed. They all write
 * to one json::Writer by reference, so the order of calls is the order of members in the text.
 * collect_host_info stands apart: it gathers the machine facts in the form a Header event carries.
 */
#include "tavik/recorder_services/telemetry_record.h"

#include "tavik/base/utf8.h"
#include "tavik/json/writer.h"
#include "tavik/platform/system_info.h"

namespace tavik::recorder_services {
namespace {

// Texts from devices and engines are not ours to trust: a record must stay
// valid JSON whatever bytes a name holds.
void record_text(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  // Valid text goes through unchanged; only a broken name takes the lossy conversion.
  if (base::is_valid_utf8(value)) {
    w.string(value);
  } else {
    w.string(base::utf8_lossy(value));
  }
}

void u64(json::Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.u64(value);
}

void engine_label(json::Writer& w, const EngineLabel& label) {
  w.begin_object();
  record_text(w, "engine", label.engine);
  record_text(w, "model", label.model);
  w.end_object();
}

void track(json::Writer& w, Track value) { record_text(w, "track", audio_engine::track_text(value)); }

// Visitor with one overload per event type. The overloads write members only and rely on the
// caller to have opened the object and to close it afterwards.
struct Members {
  json::Writer& w;

  void operator()(const telemetry_events::Header& e) const {
    const HostInfo& h = e.host;
    record_text(w, "app_version", h.app_version);
    record_text(w, "build_sha", h.build_sha);
    record_text(w, "os", h.os);
    record_text(w, "os_version", h.os_version);
    record_text(w, "arch", h.arch);
    record_text(w, "cpu_model", h.cpu_model);
    u64(w, "logical_cores", h.logical_cores);
    // When the count is unknown the key stays and its value is null, so the set of members in a
    // header does not vary.
    w.key("physical_cores");
    if (h.physical_cores) {
      w.u64(*h.physical_cores);
    } else {
      w.null();
    }
    const SessionHeader& s = e.session;
    record_text(w, "session_id", s.session_id);
    u64(w, "session_start_wall_ms", s.session_start_wall_ms);
    record_text(w, "live_mode", s.live_mode);
    w.key("engine");
    if (s.engine) {
      engine_label(w, *s.engine);
    } else {
      w.null();
    }
    w.key("fallbacks");
    w.begin_array();
    for (const EngineLabel& label : s.fallbacks) engine_label(w, label);
    w.end_array();
    record_text(w, "mic_device", s.mic_device);
    record_text(w, "system_device", s.system_device);
    u64(w, "sample_rate", s.sample_rate);
  }

  void operator()(const telemetry_events::Anchor& e) const {
    track(w, e.track);
    u64(w, "audio_ms", e.audio_ms);
  }

  void operator()(const telemetry_events::Words& e) const {
    track(w, e.track);
    record_text(w, "engine", e.engine);
    w.key("words");
    w.begin_array();
    for (const WordEntry& word : e.words) {
      // A word is a bare array whose positions give the meaning: "hi" from 1200 to 1400 with no
      // first_seen becomes ["hi",1200,1400,null].
      w.begin_array();
      // The UTF-8 check is repeated here because record_text also writes a key, which an array
      // element cannot have.
      w.string(base::is_valid_utf8(word.text) ? word.text : base::utf8_lossy(word.text));
      w.u64(word.start_ms);
      w.u64(word.end_ms);
      if (word.first_seen) {
        w.i64(*word.first_seen);
      } else {
        w.null();
      }
      w.end_array();
    }
    w.end_array();
  }

  void operator()(const telemetry_events::Decode& e) const {
    track(w, e.track);
    record_text(w, "engine", e.engine);
    u64(w, "decoded_ms", e.decoded_ms);
    u64(w, "step_ms", e.step_ms);
    w.key("cost_ms");
    w.begin_array();
    for (const std::uint32_t cost : e.cost_ms) w.u64(cost);
    w.end_array();
    u64(w, "backlog_ms", e.backlog_ms);
  }

  void operator()(const telemetry_events::Result& e) const {
    track(w, e.track);
    record_text(w, "engine", e.engine);
    u64(w, "audio_end_ms", e.audio_end_ms);
    u64(w, "fed_ms", e.fed_ms);
    w.key("final");
    w.boolean(e.final);
    u64(w, "words", e.words);
  }

  void operator()(const telemetry_events::Proc& e) const {
    const ProcStats& p = e.stats;
    w.key("cpu_pct");
    w.f32(p.cpu_pct);
    w.key("rss_mb");
    w.f32(p.rss_mb);
    w.key("threads");
    if (p.threads) {
      w.u64(*p.threads);
    } else {
      w.null();
    }
    w.key("thread_cpu");
    w.begin_array();
    for (const auto& [name, value] : p.thread_cpu) {
      w.begin_array();
      w.string(base::is_valid_utf8(name) ? name : base::utf8_lossy(name));
      w.f32(value);
      w.end_array();
    }
    w.end_array();
  }

  void operator()(const telemetry_events::Stage& e) const { record_text(w, "stage", e.stage); }

  void operator()(const telemetry_events::End& e) const { u64(w, "dropped", e.dropped); }
};

// Looked up by the variant's index, so the order must follow the alternatives of TelemetryEvent.
// The assertion below catches a missing name but not two that are swapped.
constexpr const char* KIND_NAMES[] = {"header", "anchor", "words", "decode", "result", "proc", "stage", "end"};
static_assert(std::size(KIND_NAMES) == std::variant_size_v<TelemetryEvent>);

}  // namespace

HostInfo collect_host_info(std::string app_version, std::string build_sha) {
  const platform::SystemInfo system = platform::read_system_info();
  HostInfo info;
  info.app_version = std::move(app_version);
  info.build_sha = std::move(build_sha);
  info.os = "linux";
  info.os_version = system.os_version;
  info.arch = system.arch;
  info.cpu_model = system.cpu_model;
  info.logical_cores = system.logical_cores;
  info.physical_cores = system.physical_cores;
  return info;
}

std::string telemetry_record(std::uint64_t wall_ms, const TelemetryEvent& event) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  u64(w, "v", 1);
  u64(w, "wall_ms", wall_ms);
  record_text(w, "kind", KIND_NAMES[event.index()]);
  std::visit(Members{w}, event);
  w.end_object();
  // A failure reported by the writer gives an empty string, which cannot be mistaken for a record
  // because a record has at least its braces.
  auto result = w.take_result();
  return result ? std::move(*result) : std::string();
}

}  // namespace tavik::recorder_services
