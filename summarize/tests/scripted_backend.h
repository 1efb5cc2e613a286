#pragma once
// A chat backend that runs in the test: it records every request (system,
// user, name, schema) and answers from a script, one entry per request in
// order, then the standing answer when one is set. A request past the
// script fails with a Provider error the test will see.

#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/summarize/chat_backend.h"

namespace tavik::summarize::testing {

struct RecordedRequest {
  std::string system;
  std::string user;
  std::string name;
  json::Value schema;
};

class ScriptedBackend : public ChatBackend {
 public:
  using Answer = std::expected<json::Value, SummarizeError>;

  ScriptedBackend& then(json::Value value) {
    m_script.emplace_back(std::move(value));
    return *this;
  }
  // A reply given as JSON text.
  ScriptedBackend& then_json(std::string_view text) { return then(json::parse(text).value()); }
  ScriptedBackend& then_fail(SummarizeError error) {
    m_script.emplace_back(std::unexpected(std::move(error)));
    return *this;
  }
  // The answer to every request once the script is used up.
  ScriptedBackend& always_json(std::string_view text) {
    m_standing = json::parse(text).value();
    return *this;
  }

  std::expected<json::Value, SummarizeError> complete(std::string_view system, std::string_view user,
                                                      std::string_view name, const json::Value& schema) const override {
    std::lock_guard lock(m_mutex);
    m_requests.push_back({std::string(system), std::string(user), std::string(name), schema});
    if (!m_script.empty()) {
      Answer answer = std::move(m_script.front());
      m_script.pop_front();
      return answer;
    }
    if (m_standing) return *m_standing;
    return std::unexpected(SummarizeError(SummarizeError::Provider{"scripted backend: no answer left", 599}));
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::size_t request_count() const { return requests().size(); }

 private:
  mutable std::mutex m_mutex;
  mutable std::deque<Answer> m_script;
  std::optional<json::Value> m_standing;
  mutable std::vector<RecordedRequest> m_requests;
};

}  // namespace tavik::summarize::testing
