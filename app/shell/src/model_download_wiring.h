#pragma once
// The model downloads in the application: the speech model and download
// queue commands on the dispatcher, the onboarding plan's model services,
// and the download queue's start at set-up (its jobs on the task pool, its
// events through the event hub).
//
// Thread contract: wire at assembly on the main thread; what it registers
// runs on any thread.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavik/commands/onboarding.h"
#include "tavik/foundation/app_state.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell {

struct AssistantHost;

struct ModelDownloadWiring {
  std::shared_ptr<foundation::AppState> state;
  // Sends an event with its JSON text to every window; why it could not.
  std::function<std::expected<void, std::string>(std::string_view event, std::string payload)> emit;
  // Runs blocking work on the task pool.
  std::function<void(std::function<void()>)> spawn_blocking;
  // The built-in model's requests ("llm") go through the assistants, which
  // are assembled after the queue's commands; empty until then.
  std::shared_ptr<std::shared_ptr<AssistantHost>> assistants = std::make_shared<std::shared_ptr<AssistantHost>>();
};

void register_model_commands(Dispatcher& dispatcher, const ModelDownloadWiring& wiring);
// Fills the model hooks the onboarding services left empty.
void fill_onboarding_model_services(commands::OnboardingServices& services, const ModelDownloadWiring& wiring);
// The set-up step: moves a hand-installed streaming model into place, then
// loads the queue, announces it and starts its worker.
std::function<void()> download_queue_start_step(const ModelDownloadWiring& wiring);

// Test builds only (see test_model_catalogue.cpp): the catalogue rows the
// variable TAVIK_TEST_MODEL_CATALOGUE names replace the shipped ones.
void use_test_model_catalogue(foundation::AppState& state);

}  // namespace tavik::shell
