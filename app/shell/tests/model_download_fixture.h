#pragma once
// The model downloads through the dispatcher, as the tests see them: a
// temporary profile whose queue downloads from a loopback TLS host serving
// generated models, the model commands registered, and every event kept.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_command_fixture.h"
#include "model_download_wiring.h"
#include "tavik/foundation/profile.h"
#include "tavik/providers_http_testing/event_log.h"
#include "tavik/providers_http_testing/model_host.h"
#include "tavik/providers_local_testing/tiny_speech_models.h"

namespace tavik::shell {

// The streaming recogniser's row in the model list, up to its display name.
inline const std::string NEMOTRON_ROW =
    R"x("id":"nemotron-speech-streaming-en-0.6b-560ms-int8","engine":"nemotron","display":"Nemotron Speech Streaming 0.6B (int8)")x";

using providers_local_testing::tiny_speech_models;

using providers_http_testing::EventLog;

class ModelDownloads : public testing::AppCommandTest {
 public:
  ModelDownloads() {
    m_env.unset("TAVIK_NEMOTRON_MODEL_DIR");
    m_env.unset("TAVIK_WHISPER_MODEL_DIR");
    m_host_models.serve_nemotron(tiny_speech_models() / "onnx" / "nemotron" / "good");
    m_host_models.serve_whisper("tiny", tiny_speech_models() / "ggml-tiny.bin");
    m_state->download_queue().use_catalogue(m_host_models.catalogue());
    m_wiring.state = m_state;
    m_wiring.emit = [log = m_log_events, refused = m_refused](std::string_view event,
                                                              std::string payload) -> std::expected<void, std::string> {
      if (refused->contains(std::string(event))) return std::unexpected(std::string("the page has gone"));
      log->add(event, std::move(payload));
      return {};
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
      std::filesystem::copy(tiny_speech_models() / "onnx" / "nemotron" / "good", models() / "nemotron" / id);
    } else {
      std::filesystem::create_directories(models());
      std::filesystem::copy_file(tiny_speech_models() / "ggml-tiny.bin", models() / id);
    }
  }

  providers_http_testing::ModelHost m_host_models;
  std::shared_ptr<EventLog> m_log_events = std::make_shared<EventLog>();
  // Events the windows do not take (none unless a test says).
  std::shared_ptr<std::set<std::string>> m_refused = std::make_shared<std::set<std::string>>();
  ModelDownloadWiring m_wiring;
};

}  // namespace tavik::shell
