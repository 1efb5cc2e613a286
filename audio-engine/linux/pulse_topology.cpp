/*
 * Turns the server's change notices into device events on its own connection. The subscription
 * callback only queues notices; the watcher loop pumps the connection, then drains the queue,
 * queries the current state of each named object and compares it with what it remembered. The
 * difference decides which events go out, so a notice that changed nothing relevant for a source
 * stays quiet. The remembered maps are keyed by server index and start from a snapshot taken after
 * subscribing.
 */
#include "tavik/audio_engine/pulse_topology.h"

#include <deque>
#include <map>

#include "log_targets.h"
#include "output_change.h"
#include "pulse_introspect.h"
#include "tavik/base/log.h"

namespace tavik::audio_engine {
namespace {

using namespace device_events;
using pulse::Connection;

// Longest single pump of the connection, and so roughly how long an idle watcher takes to see a
// stop request.
constexpr std::chrono::microseconds WATCH_SLICE{50'000};

struct Notice {
  pa_subscription_event_type_t facility;
  pa_subscription_event_type_t type;
  std::uint32_t index;
};

// The last state seen of a source, kept because a removal notice carries only an index, and
// because a change notice doesn't say what changed.
struct KnownSource {
  std::string name;
  bool is_monitor = false;
  std::optional<std::string> port;
  float volume = 0.0F;
  bool muted = false;
};

struct KnownSink {
  std::string name;
  std::optional<std::string> port;
};

DeviceKey monitor_key(const std::string& sink) { return DeviceKey{sink + std::string(pulse::MONITOR_SUFFIX)}; }

class Watcher {
 public:
  Watcher(Connection& connection, DeviceEventSender events) : m_connection(connection), m_events(std::move(events)) {}

  // Fills the maps without sending events. Nothing is stored unless all three queries succeed, so
  // a false result leaves the watcher empty.
  bool snapshot() {
    auto sources = pulse::list_sources(m_connection);
    auto sinks = pulse::list_sinks(m_connection);
    auto defaults = pulse::server_defaults(m_connection);
    if (!sources || !sinks || !defaults) return false;
    for (const auto& s : *sources) m_sources[s.index] = KnownSource{s.name, s.is_monitor, s.active_port, s.volume, s.muted};
    for (const auto& s : *sinks) m_sinks[s.index] = KnownSink{s.name, s.active_port};
    m_defaults = *defaults;
    return true;
  }

  // Runs inside the library's dispatch, where waiting for a query's answer isn't possible, so it
  // only stores the notice. The library passes the watcher back as userdata.
  static void on_notice(pa_context*, pa_subscription_event_type_t event, std::uint32_t index, void* userdata) {
    auto* self = static_cast<Watcher*>(userdata);
    // One event value packs the kind of object and the kind of change; the two masks split it.
    self->m_notices.push_back(Notice{static_cast<pa_subscription_event_type_t>(event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK),
                                     static_cast<pa_subscription_event_type_t>(event & PA_SUBSCRIPTION_EVENT_TYPE_MASK),
                                     index});
  }

  // Handles the notices that arrived; queries run outside the callback.
  void handle_notices() {
    while (!m_notices.empty()) {
      // Copied before the pop, which destroys the element. New notices may be queued while a
      // handler waits for its query, and this loop picks them up as well.
      const Notice notice = m_notices.front();
      m_notices.pop_front();
      switch (notice.facility) {
        case PA_SUBSCRIPTION_EVENT_SOURCE:
          handle_source(notice);
          break;
        case PA_SUBSCRIPTION_EVENT_SINK:
          handle_sink(notice);
          break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
          handle_server();
          break;
        default:
          break;
      }
    }
  }

 private:
  void send(DeviceEvent event) { m_events.send(std::move(event)); }

  // Reports both keys that a name can stand for, the plain one and its monitor, so sources and
  // sinks share this helper.
  void send_removed(const std::string& name) {
    send(DeviceRemoved{monitor_key(name)});
    send(DeviceRemoved{DeviceKey{name}});
  }

  // Monitors are remembered but never reported from here; their entry is what lets a later removal
  // be recognised as a monitor's.
  void handle_source(const Notice& notice) {
    if (notice.type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      auto it = m_sources.find(notice.index);
      // An index that was never recorded was never announced either, so its removal is dropped.
      if (it == m_sources.end()) return;
      const KnownSource gone = std::move(it->second);
      m_sources.erase(it);
      // A monitor goes with its output, which reports the removal.
      if (!gone.is_monitor) send_removed(gone.name);
      return;
    }
    auto info = pulse::source_by_index(m_connection, notice.index);
    // The outer check covers a failed query, the inner one an index that no longer has a source.
    // The remembered entry stays until its removal notice arrives.
    if (!info || !*info) return;
    const pulse::SourceEntry& entry = **info;
    KnownSource now{entry.name, entry.is_monitor, entry.active_port, entry.volume, entry.muted};
    // The server may announce a change of a device before its arrival;
    // whichever comes first reports it, once.
    auto it = m_sources.find(notice.index);
    if (it == m_sources.end()) {
      m_sources[notice.index] = now;
      if (!now.is_monitor) send(DeviceAdded{DeviceKey{now.name}, SourceKind::Mic});
      return;
    }
    // Copied before the entry is overwritten, since the comparisons below need the old values.
    const KnownSource before = it->second;
    it->second = now;
    if (now.is_monitor) return;
    // A switch of port under the same name, such as from built-in microphone to headset, is
    // reported as a removal followed by an arrival.
    if (before.port != now.port) {
      send_removed(now.name);
      send(DeviceAdded{DeviceKey{now.name}, SourceKind::Mic});
    }
    // Checked separately from the port, so one notice can yield the removal, the arrival and then
    // a volume event with the new values.
    if (before.volume != now.volume || before.muted != now.muted) {
      send(VolumeChanged{DeviceKey{now.name}, now.volume, now.muted});
    }
  }

  // Follows the same remember-and-compare scheme as the sources, but announces an output under its
  // monitor's key, because that is what gets recorded.
  void handle_sink(const Notice& notice) {
    if (notice.type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      auto it = m_sinks.find(notice.index);
      if (it == m_sinks.end()) return;
      const std::string name = std::move(it->second.name);
      m_sinks.erase(it);
      send_removed(name);
      return;
    }
    auto info = pulse::sink_by_index(m_connection, notice.index);
    if (!info || !*info) return;
    const pulse::SinkEntry& entry = **info;
    auto it = m_sinks.find(notice.index);
    if (it == m_sinks.end()) {
      m_sinks[notice.index] = KnownSink{entry.name, entry.active_port};
      send(DeviceAdded{monitor_key(entry.name), SourceKind::Monitor});
      return;
    }
    // Saved first because the next line replaces the entry, and the change events depend on both
    // the old and the new port.
    const std::optional<std::string> port_before = it->second.port;
    it->second = KnownSink{entry.name, entry.active_port};
    for (auto& event : output_change_events(entry.name, port_before, entry.active_port, entry.properties,
                                            m_defaults.default_sink)) {
      send(std::move(event));
    }
  }

  // A server notice doesn't say which default changed, so both are compared with the remembered
  // pair. If the query fails, the old pair stays and the next server notice compares against it.
  void handle_server() {
    auto defaults = pulse::server_defaults(m_connection);
    if (!defaults) return;
    const pulse::ServerDefaults before = m_defaults;
    m_defaults = *defaults;
    if (before.default_source != m_defaults.default_source) {
      // An empty default name means there is no default device, which is sent as an event without
      // a key.
      std::optional<DeviceKey> key;
      if (!m_defaults.default_source.empty()) key = DeviceKey{m_defaults.default_source};
      send(DefaultInputChanged{key});
    }
    if (before.default_sink != m_defaults.default_sink) {
      std::optional<DeviceKey> key;
      if (!m_defaults.default_sink.empty()) key = monitor_key(m_defaults.default_sink);
      // The class is probed only when the default output really changed; a failed probe still
      // sends the event, with the class Unknown.
      auto output_class = pulse::probe_output_class(m_connection);
      send(DefaultOutputChanged{key, output_class ? *output_class : OutputClass::Unknown});
    }
  }

  Connection& m_connection;
  DeviceEventSender m_events;
  std::deque<Notice> m_notices;
  std::map<std::uint32_t, KnownSource> m_sources;
  std::map<std::uint32_t, KnownSink> m_sinks;
  pulse::ServerDefaults m_defaults;
};

}  // namespace

// Blocks its thread until a stop is requested or the connection fails. It doesn't reconnect: once
// it has returned, no more events come from this call.
void run_topology_watcher(DeviceEventSender events, std::stop_token stop) {
  auto connection = Connection::open("tavik topology");
  if (!connection) {
    TAVIK_LOG_WARN(log_target::TOPOLOGY, "topology watcher: create enumerator: {}", connection.error().to_string());
    return;
  }
  Watcher watcher(**connection, std::move(events));
  pa_context* context = (*connection)->context();
  pa_context_set_subscribe_callback(context, &Watcher::on_notice, &watcher);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
  // Subscribing comes before the snapshot so that a change between the two is queued rather than
  // missed. A device that appears in both is already in the map when its notice is handled, and
  // isn't announced twice.
  if (!(*connection)->wait(pa_context_subscribe(context, mask, nullptr, nullptr)) || !watcher.snapshot()) {
    TAVIK_LOG_WARN(log_target::TOPOLOGY, "topology watcher: register notifications: {}", (*connection)->last_error());
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    return;
  }
  while (!stop.stop_requested()) {
    if (!(*connection)->pump_for(WATCH_SLICE)) {
      TAVIK_LOG_WARN(log_target::TOPOLOGY, "topology watcher: connection lost: {}", (*connection)->last_error());
      break;
    }
    watcher.handle_notices();
  }
  // The callback holds a pointer to the local watcher, which is destroyed before the connection,
  // so it is cleared on each way out after registration.
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
}

std::unique_ptr<TopologyHub> start_topology_hub() { return TopologyHub::start(&run_topology_watcher); }

}  // namespace tavik::audio_engine
