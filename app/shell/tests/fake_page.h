#pragma once
// A page that keeps what the back end sends it, for dispatcher tests.

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell::testing {

// The page's rejection carrying this AppError.
inline std::string err(foundation::AppError error) {
  return "{\"err\":" + foundation::serialize_app_error(std::move(error)) + "}";
}
// The page's rejection with a plain text.
inline std::string err_text(std::string_view text) {
  std::string out = "{\"err\":";
  json::append_escaped(out, text);
  return out + "}";
}

class FakePage : public PageLink {
 public:
  struct Message {
    std::uint64_t channel;
    std::uint64_t index;
    std::string json;
    bool operator==(const Message&) const = default;
  };

  void answer(std::string outcome_json) override {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(outcome_json));
  }
  void channel_message(std::uint64_t channel, std::uint64_t index, std::string json) override {
    std::lock_guard lock(m_mutex);
    m_messages.push_back({channel, index, std::move(json)});
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(m_mutex);
    return m_answers;
  }
  std::vector<Message> messages() {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_answers;
  std::vector<Message> m_messages;
};

}  // namespace tavik::shell::testing
