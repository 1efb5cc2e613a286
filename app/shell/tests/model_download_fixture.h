#pragma once
// The model downloads through the dispatcher, as the tests see them: a
// temporary profile whose queue downloads from a loopback TLS host serving
// generated models, the model commands registered, and every event kept.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_command_fixture.h"
#include "model_download_wiring.h"
#include "tavik/foundation/profile.h"
#include "tavik/providers_http_testing/model_host.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"

namespace tavik::shell {

// The streaming recogniser's row in the model list, up to its display name.
inline const std::string NEMOTRON_ROW =
    R"x("id":"nemotron-speech-streaming-en-0.6b-560ms-int8","engine":"nemotron","display":"Nemotron Speech Streaming 0.6B (int8)")x";

// The generated models, made once for the binary.
inline const std::filesystem::path& generated() {
  static tavik::testing::TempDir* dir = [] {
    auto* made = new tavik::testing::TempDir();
    providers_local_testing::generate_nemotron_models(made->path() / "onnx", "tiny");
    providers_local_testing::generate_whisper_model(made->path() / "ggml-tiny.bin", "tiny");
    return made;
  }();
  return dir->path();
}

// The events sent, kept beyond the fixture for the threads that announce
// after a job.
struct EventLog {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, std::string>> sent;

  void add(std::string_view event, std::string payload) {
    {
      std::lock_guard lock(mutex);
      sent.emplace_back(event, std::move(payload));
    }
    arrived.notify_all();
  }
  // Waits until an event of this name holds `part`; false after a minute
  // without one.
  bool wait_for(std::string_view event, std::string_view part) { return !wait_for_one_of(event, {part}).empty(); }
  // Waits until an event of this name holds one of `parts`; answers the
  // first part found, in the order the events were sent, or "" after a
  // minute without one.
  std::string wait_for_one_of(std::string_view event, std::vector<std::string_view> parts) {
    std::unique_lock lock(mutex);
    std::string found;
    arrived.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const auto& [name, text] : sent) {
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
  std::vector<std::string> of(std::string_view event) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [name, text] : sent)
      if (name == event) out.push_back(text);
    return out;
  }
};

class ModelDownloads : public testing::AppCommandTest {
 public:
  ModelDownloads() {
    m_env.unset("TAVIK_NEMOTRON_MODEL_DIR");
    m_env.unset("TAVIK_WHISPER_MODEL_DIR");
    m_host_models.serve_nemotron(generated() / "onnx" / "nemotron" / "good");
    m_host_models.serve_whisper("tiny", generated() / "ggml-tiny.bin");
    m_state->download_queue().use_catalogue(m_host_models.catalogue());
    m_wiring.state = m_state;
    m_wiring.emit = [log = m_log_events](std::string_view event, std::string payload) {
      log->add(event, std::move(payload));
    };
    fill_onboarding_model_services(m_host->onboarding, m_wiring);
  }
  ~ModelDownloads() override { m_state->download_queue().stop(); }

  void SetUp() override {
    AppCommandTest::SetUp();
    register_model_commands(m_dispatcher, m_wiring);
  }
  void start_queue() { download_queue_start_step(m_wiring)(); }

  std::filesystem::path models() const { return foundation::models_path(m_profile.path()); }
  const providers_http::ModelRow& row(std::string_view id) const {
    return *providers_http::find_asr_row(m_host_models.catalogue(), id);
  }
  // A complete profile copy of a model.
  void install_copy(std::string_view id) {
    if (id == providers_http::NEMOTRON_MODEL_ID) {
      std::filesystem::create_directories(models() / "nemotron");
      std::filesystem::copy(generated() / "onnx" / "nemotron" / "good", models() / "nemotron" / id);
    } else {
      std::filesystem::create_directories(models());
      std::filesystem::copy_file(generated() / "ggml-tiny.bin", models() / id);
    }
  }

  providers_http_testing::ModelHost m_host_models;
  std::shared_ptr<EventLog> m_log_events = std::make_shared<EventLog>();
  ModelDownloadWiring m_wiring;
};

}  // namespace tavik::shell
