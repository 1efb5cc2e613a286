#pragma once
// The AI assistants on the dispatcher (provider choice and provider
// network commands, style prompts, summaries, chapters) and the finalize
// pipeline's summary and chapter hooks over the same parts.
//
// Thread contract: register at assembly on the main thread; the handlers
// and hooks then run on any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/assistants/builtin_model.h"
#include "tavik/assistants/provider_resolution.h"
#include "tavik/commands/ai_jobs.h"
#include "tavik/finalize/finalize_context.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell {

struct AssistantHost {
  assistants::AiEnv env;
  std::shared_ptr<commands::AiJobs> jobs;
  // Sends an event (payload as JSON text) to every window.
  std::function<std::expected<void, std::string>(std::string_view event, std::string payload)> emit;
  // The built-in model on this machine, and how its status event is sent
  // without holding up the caller (a blocking task of the shell).
  std::shared_ptr<assistants::BuiltinModel> builtin;
  std::function<void(std::function<void()>)> spawn;
};

// Assembles the built-in model's status and sends it as
// "builtin-model:changed", one event at a time; a failure is logged.
void emit_builtin_model_changed(const AssistantHost& host);
// The same on a blocking task; returns at once.
void spawn_builtin_changed(const std::shared_ptr<AssistantHost>& host);
// Warms the built-in model up on a blocking task, announcing its state
// when the request starts and ends; returns at once.
void spawn_builtin_warm_up(const std::shared_ptr<AssistantHost>& host);
// The download queue of this profile as the built-in model uses it.
assistants::BuiltinQueue builtin_queue_of(const std::shared_ptr<foundation::AppState>& state);
void register_builtin_model_commands(Dispatcher& dispatcher, const std::shared_ptr<AssistantHost>& host);

void register_assistant_commands(Dispatcher& dispatcher, std::shared_ptr<AssistantHost> host);

// The finalize pipeline's summary, chapter and availability hooks.
void fill_ai_finalize_services(finalize::FinalizeServices& services, assistants::AiEnv env);

// The transcript polish's chat model: the provider resolved for "polish"
// (the request's, else this machine's choice), its chat backend asked
// through the transcript polisher. No provider chosen: no backend.
std::function<finalize::FinalizeResult<std::shared_ptr<const finalize::PolishBackend>>(const std::optional<std::string>&)>
polish_backend_hook(assistants::AiEnv env);

}  // namespace tavik::shell
