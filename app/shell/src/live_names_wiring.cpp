#include "live_names_wiring.h"

#include "tavik/base/log.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/foundation/app_state.h"
#include "tavik/live_names/live_diarize_pass.h"
#include "tavik/live_names/live_names_registry.h"
#include "tavik/live_names/live_slots.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

namespace {

constexpr std::chrono::milliseconds LIVE_EXIT_BUDGET{3000};

}  // namespace

void register_live_names_commands(Dispatcher& dispatcher, std::shared_ptr<foundation::AppState> state,
                                  std::shared_ptr<vault::VaultState> vault) {
  dispatcher.register_handler("read_live_names", [state, vault](CommandContext& ctx) -> CommandResult {
    if (!state) return std::unexpected(CommandError::text("the profile is not available"));
    return JsonText{live_names::read_live_names(state->profile_dir(), ctx.args.string("sessionId"), vault.get())};
  });
}

void add_live_names_services(recording_control::RecordingServices& services,
                             std::shared_ptr<foundation::AppState> state, std::shared_ptr<vault::VaultState> vault,
                             LiveEventSink emit) {
  services.start_live_names = [state, vault, emit](std::string_view session_id, const std::filesystem::path& folder,
                                                   bool single_local_speaker) {
    // The live diarize pass runs for every recording, naming or not.
    live_names::spawn_live_diarize(session_id, folder);
    if (!state || !foundation::current_machine_settings(*state).live_speaker_names) return;
    // Locked vault: no voices, so every slot is shown by its ordinal.
    std::vector<live_names::LiveVoice> voices;
    if (vault) voices = live_names::read_live_names_voices(state->profile_dir(), *vault);
    const bool captions = foundation::current_machine_settings(*state).show_live_captions;
    live_names::start_live_names(live_names::LiveNamesStart{
        .session_id = std::string(session_id),
        .session_root = folder,
        .single_local_speaker = single_local_speaker,
        .show_live_captions = captions,
        .voices = std::move(voices),
        .captions_enabled = [state] { return foundation::current_machine_settings(*state).show_live_captions; },
        .sink =
            [emit](const live_names::LiveSpeakersEvent& event) {
              if (emit) emit("live-speakers", live_names::live_speakers_event_json(event));
            },
        .model_dir = live_names::nemotron3_diar_dir()});
  };
  services.stop_live_names = [](std::string_view session_id) {
    live_names::stop_live_names_for_session(session_id);
  };
  services.cancel_live_names = [](std::string_view session_id) { cancel_live_work(session_id); };
}

void await_live_names(std::string_view session_id, std::chrono::seconds budget) {
  live_names::await_live_names_for_finalize(session_id, budget);
}

void cancel_live_work(std::string_view session_id) {
  live_names::cancel_live_names_for_session(session_id);
  finalize::take_live_diarize_result(session_id);
}

void shutdown_live_work() {
  live_names::shutdown_live_names(LIVE_EXIT_BUDGET);
  (void)finalize::shutdown_live_diarize(LIVE_EXIT_BUDGET);
}

}  // namespace tavik::shell
