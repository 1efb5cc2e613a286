#pragma once
// How the finalize library reaches the page: events by name with a JSON
// payload, to every window. The application shell implements it; an
// emission that fails is dropped by the implementation.
//
// Thread contract: emit may be called from any thread and returns without
// waiting for the page.

#include <string>
#include <string_view>

namespace tavik::finalize {

class UiEvents {
 public:
  virtual ~UiEvents() = default;
  // `payload_json` is one JSON value ("null" for none).
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace tavik::finalize
