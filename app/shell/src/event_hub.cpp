/*
 * Delivers named events to the pages through one sink and to listeners inside the process. emit
 * and emit_text reach both, emit_to only the pages. The mutex guards the sink and the listener
 * table, and both are copied out before being called.
 */
#include <vector>

#include "tavik/json/json.h"
#include "tavik/shell/events.h"

namespace tavik::shell {

// Allows ASCII letters, digits and - / : _ only, so "library:changed" passes while "a b", "a.b"
// and an empty name fail.
bool EventHub::valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (const char c : event) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

void EventHub::emit(std::string_view event, const json::Value& payload) {
  if (!valid_event_name(event)) return;
  to_pages(std::nullopt, event, payload);
  notify_listeners(event, payload);
}

void EventHub::emit_to(std::string_view target, std::string_view event, const json::Value& payload) {
  if (!valid_event_name(event)) return;
  to_pages(std::string(target), event, payload);
}

// Unlike emit, it reports a bad name to the caller.
std::expected<void, std::string> EventHub::emit_text(std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  PageSink sink;
  {
    std::lock_guard lock(m_mutex);
    sink = m_sink;
  }
  // Parsed before the text is moved to the sink. Text that does not parse still reaches the pages,
  // while listeners get a default value.
  auto parsed = json::parse(payload_json);
  if (sink) sink(std::nullopt, std::string(event), std::move(payload_json));
  notify_listeners(event, parsed ? *parsed : json::Value());
  return {};
}

EventHub::ListenerId EventHub::listen(std::string event, Listener listener) {
  std::lock_guard lock(m_mutex);
  const ListenerId id = m_next_id++;
  m_listeners.emplace(id, std::make_pair(std::move(event), std::make_shared<Listener>(std::move(listener))));
  return id;
}

// A notification that has already collected its listeners may still call this one once more.
void EventHub::unlisten(ListenerId id) {
  std::lock_guard lock(m_mutex);
  m_listeners.erase(id);
}

void EventHub::set_page_sink(PageSink sink) {
  std::lock_guard lock(m_mutex);
  m_sink = std::move(sink);
}

void EventHub::notify_listeners(std::string_view event, const json::Value& payload) {
  std::vector<std::shared_ptr<Listener>> matching;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, entry] : m_listeners) {
      // Sharing the pointer keeps a listener alive even if it is removed during delivery.
      if (entry.first == event) matching.push_back(entry.second);
    }
  }
  // Called without the lock, so a listener may emit or listen itself.
  for (const auto& listener : matching) (*listener)(payload);
}

void EventHub::to_pages(std::optional<std::string> target, std::string_view event, const json::Value& payload) {
  PageSink sink;
  {
    std::lock_guard lock(m_mutex);
    sink = m_sink;
  }
  // Without a sink the payload is not even serialized.
  if (!sink) return;
  json::Writer writer(json::Style::Compact);
  writer.value(payload);
  sink(std::move(target), std::string(event), writer.take_text());
}

}  // namespace tavik::shell
