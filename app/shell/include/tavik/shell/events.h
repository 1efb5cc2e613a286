#pragma once
// Events from the back end to the pages, and the back end's own listeners.
//
// A subsystem emits with emit("library:changed", payload) (every window and
// every back-end listener of that name) or emit_to("main", name, payload)
// (one window only). Payloads are JSON values, written compact.
//
// Thread contract: every member may be called from any thread. Back-end
// listeners run on the emitting thread; page delivery is handed to the UI
// thread by the page sink.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/json/value.h"

namespace tavik::shell {

class EventHub {
 public:
  // Delivers one event to the pages: target is a window label, or nothing
  // for every window. Installed by the GTK shell.
  using PageSink = std::function<void(std::optional<std::string> target, std::string event, std::string payload_json)>;
  using Listener = std::function<void(const json::Value& payload)>;
  using ListenerId = std::uint64_t;

  // An event whose name is not valid (valid_event_name) reaches no one.
  void emit(std::string_view event, const json::Value& payload);
  // The same for a payload already written as JSON text (records whose keys
  // keep their declaration order); listeners receive it parsed. Fails with
  // "invalid event name: {}" for a name that is not valid.
  std::expected<void, std::string> emit_text(std::string_view event, std::string payload_json);

  // Event names hold letters, digits and "-", "/", ":" and "_" only.
  static bool valid_event_name(std::string_view event);
  void emit_to(std::string_view target, std::string_view event, const json::Value& payload);

  // Listens to an event of any emitter (back end or page).
  ListenerId listen(std::string event, Listener listener);
  void unlisten(ListenerId id);

  void set_page_sink(PageSink sink);

 private:
  void notify_listeners(std::string_view event, const json::Value& payload);
  void to_pages(std::optional<std::string> target, std::string_view event, const json::Value& payload);

  std::mutex m_mutex;
  PageSink m_sink;
  ListenerId m_next_id = 1;
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<Listener>>> m_listeners;
};

}  // namespace tavik::shell
