#pragma once
// A batch engine whose answers the test decides: one segment per call
// naming how many samples it got (tracks are told apart by their lengths),
// an optional failure at a given call, and a record of the calls.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavik/providers_local/transcription_engine.h"

namespace tavik::finalize::test {

class ScriptedEngine final : public providers_local::TranscriptionEngine {
 public:
  explicit ScriptedEngine(std::size_t parallelism = 1, std::size_t fail_at_call = 0)
      : m_parallelism(parallelism), m_fail_at(fail_at_call) {}
  // Every call answers `text`.
  ScriptedEngine(std::size_t parallelism, std::size_t fail_at_call, std::string text)
      : m_parallelism(parallelism), m_fail_at(fail_at_call), m_text(std::move(text)) {}

  // Every call fails.
  static std::shared_ptr<ScriptedEngine> always_failing() {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->m_always_fail = true;
    return engine;
  }

  // Every call throws, as an engine's library might.
  static std::shared_ptr<ScriptedEngine> throwing(std::size_t parallelism) {
    auto engine = std::make_shared<ScriptedEngine>(parallelism);
    engine->m_throws = true;
    return engine;
  }

  std::string name() const override { return "scripted"; }
  std::string model() const override { return "script-1"; }
  std::size_t parallelism() const override { return m_parallelism; }

  providers_local::TranscribeResult transcribe(std::span<const float> samples,
                                               std::optional<std::string_view>) const override {
    const std::size_t call = ++m_calls;
    {
      std::lock_guard lock(m_mutex);
      m_lengths.push_back(samples.size());
      m_threads.push_back(std::this_thread::get_id());
    }
    if (m_throws) throw std::runtime_error("scripted engine blew up");
    if (call == m_fail_at || m_always_fail)
      return std::unexpected(providers_local::ProviderError::message("scripted failure"));
    const auto end_ms = static_cast<std::uint32_t>(samples.size() / 16);
    transcript::Segment segment;
    segment.start_ms = 0;
    segment.end_ms = end_ms;
    segment.text = m_text.value_or(std::to_string(samples.size()) + " samples");
    return std::vector<transcript::Segment>{segment};
  }

  std::size_t calls() const { return m_calls.load(); }
  std::vector<std::size_t> lengths() const {
    std::lock_guard lock(m_mutex);
    return m_lengths;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

 private:
  std::size_t m_parallelism;
  std::size_t m_fail_at;
  std::optional<std::string> m_text;
  bool m_always_fail = false;
  bool m_throws = false;
  mutable std::atomic<std::size_t> m_calls{0};
  mutable std::mutex m_mutex;
  mutable std::vector<std::size_t> m_lengths;
  mutable std::vector<std::thread::id> m_threads;
};

}  // namespace tavik::finalize::test
