#pragma once
// The events a download queue sent, as its tests see them, and ways to
// wait for one. It may outlive the fixture that made it, for the threads
// that announce after a job.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::providers_http_testing {

class EventLog {
 public:
  void add(std::string_view event, std::string payload) {
    {
      std::lock_guard lock(m_mutex);
      m_sent.emplace_back(event, std::move(payload));
    }
    m_arrived.notify_all();
  }
  // Waits until an event of this name holds `part`; false after a minute
  // without one.
  bool wait_for(std::string_view event, std::string_view part) { return !wait_for_one_of(event, {part}).empty(); }
  // Waits until an event of this name carries exactly `payload`; false after
  // a minute without one.
  bool wait_for_exact(std::string_view event, std::string_view payload) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const auto& [name, text] : m_sent) {
        if (name == event && text == payload) return true;
      }
      return false;
    });
  }
  // Waits until an event of this name holds one of `parts`; answers the
  // first part found, in the order the events were sent, or "" after a
  // minute without one.
  std::string wait_for_one_of(std::string_view event, std::vector<std::string_view> parts) {
    std::unique_lock lock(m_mutex);
    std::string found;
    m_arrived.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const auto& [name, text] : m_sent) {
        if (name != event) continue;
        for (const std::string_view part : parts) {
          if (text.find(part) == std::string::npos) continue;
          found = part;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The payloads of every event of this name, in the order they were sent.
  std::vector<std::string> of(std::string_view event) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [name, text] : m_sent) {
      if (name == event) out.push_back(text);
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<std::pair<std::string, std::string>> m_sent;
};

}  // namespace tavik::providers_http_testing
