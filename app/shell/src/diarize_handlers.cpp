// Session diarization on the dispatcher and in the finalize pipeline.

#include <fmt/format.h>

#include "diarize_wiring.h"
#include "handler_bodies.h"
#include "library_handler_parts.h"
#include "voiceprint_matching.h"
#include "tavik/diarization/diarization_runner.h"
#include "tavik/diarization/speaker_count_queries.h"
#include "tavik/diarization/voiceprint_matching.h"
#include "tavik/editing/diarize_app_error.h"
#include "tavik/editing/speaker_clusters.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings.h"
#include "tavik/json/json.h"
#include "tavik/library/library_events.h"
#include "tavik/recording/manifest_values.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::shell {
namespace {

using diarization::DiarizeErrorKind;
using diarization::TrackChoice;
using foundation::AppError;
using foundation::AppState;

// The command's track argument (already checked against the three names);
// none: automatic.
TrackChoice track_choice(const std::optional<std::string>& track) {
  // An optional that holds no value equals none of these strings, so a missing track falls through
  // to Automatic, as would an unknown name.
  if (track == "others") return TrackChoice::Others;
  if (track == "mic") return TrackChoice::Mic;
  if (track == "both") return TrackChoice::Both;
  return TrackChoice::Automatic;
}

// Writes the outcome as the page's JSON object. Each key is written whatever the outcome holds;
// count and count_source become null when absent, so the page can tell "no count" from a count of
// 0.
std::string diarize_outcome_text(const diarization::DiarizeOutcome& outcome) {
  json::Writer writer;
  writer.begin_object();
  writer.key("speakers");
  writer.u64(outcome.speakers);
  writer.key("clustered");
  writer.u64(outcome.clustered);
  writer.key("count");
  // Both arms are called for what they write, not for a value: the key above must be followed by
  // one value, a number or null.
  outcome.count ? writer.u64(*outcome.count) : writer.null();
  writer.key("segments_labeled");
  writer.u64(outcome.segments_labeled);
  writer.key("segments_seen");
  writer.u64(outcome.segments_seen);
  writer.key("count_source");
  if (outcome.count_source) {
    json::write_to(writer, *outcome.count_source);
  } else {
    writer.null();
  }
  writer.end_object();
  // If the writer reports an error, the text is "null", which is still valid JSON. That matters
  // because ok_outcome puts a JsonText into the answer unescaped.
  return writer.take_result().value_or("null");
}

// Io and Recording have no case of their own and leave the switch for the io error at the end.
// Without a default label, a compiler that checks enum switches can point out a kind added later.
finalize::FinalizeError to_finalize_error(const diarization::DiarizeError& error) {
  switch (error.kind()) {
    case DiarizeErrorKind::SessionNotFound: return finalize::FinalizeError::session_not_found(error.text());
    case DiarizeErrorKind::Config: return finalize::FinalizeError::config(error.text());
    case DiarizeErrorKind::Transcript: return finalize::FinalizeError::transcript(error.text());
    case DiarizeErrorKind::Io:
    case DiarizeErrorKind::Recording: break;
  }
  return finalize::FinalizeError::io(error.text());
}

// The matching runner's command error in finalize's terms; finalize only
// logs it.
finalize::FinalizeError to_finalize_error(const AppError& error) {
  // Three kinds keep their meaning; the rest, a locked vault among them, become a config error.
  // Those carry the display text instead of the bare text, since the kind itself is lost in the
  // conversion.
  switch (error.kind()) {
    case foundation::AppErrorKind::SessionNotFound: return finalize::FinalizeError::session_not_found(error.text());
    case foundation::AppErrorKind::Io: return finalize::FinalizeError::io(error.text());
    case foundation::AppErrorKind::Transcript: return finalize::FinalizeError::transcript(error.text());
    default: break;
  }
  return finalize::FinalizeError::config(foundation::display_app_error(error));
}

// Turns a query's result into a command answer. A failed query and a value that cannot be written
// as JSON both come back as a CommandError, so a handler can return this directly.
template <class T>
CommandResult answered_json(const diarization::DiarizeResult<T>& result) {
  if (!result) return std::unexpected(CommandError(editing::to_app_error(result.error())));
  auto text = json::write(*result);
  if (!text) return std::unexpected(CommandError(AppError::config(text.error().to_string())));
  return JsonText{std::move(*text)};
}

}  // namespace

// Builds the part of the request that the command and the finalize hook share; each adds its own
// fields afterwards. A null vault or one without an open key slot leaves enrolled empty, and the
// request is still usable.
diarization::DiarizeRequest diarize_request(AppState& state, vault::VaultState* vault, std::string_view session_id) {
  diarization::DiarizeRequest request;
  request.folder = foundation::session_dir(state.profile_dir(), session_id);
  request.session_id = std::string(session_id);
  // Read for each request, so a changed tolerance applies from the next run on.
  request.voice_match_tolerance = foundation::read_settings_body(state).voice_match_tolerance;
  if (vault) {
    // The returned object is kept for the whole loop because the voiceprints are read through its
    // slot. The vectors are moved into the request, which needs nothing from the slot once this
    // block ends.
    auto keys = vault->lock_keys();
    if (keys.slot) {
      for (const vault::Voiceprint& voiceprint : keys.slot->voiceprints) {
        auto vectors = vault::current_model_vectors(voiceprint);
        // A voiceprint without vectors for the current model is left out, so positions in enrolled
        // need not match those in the vault: with three voiceprints, the second one empty, the
        // third lands at index 1.
        if (!vectors.empty()) request.enrolled.push_back(std::move(vectors));
      }
    }
  }
  return request;
}

// The returned function shares ownership of the state and the vault, so it may be called long
// after this returns. The vault may be null here, as diarize_request accepts that.
std::function<finalize::FinalizeResult<finalize::DiarizeCounts>(std::string_view,
                                                                 std::shared_ptr<finalize::LiveDiarizeJob>)>
finalize_diarize_hook(std::shared_ptr<AppState> state, std::shared_ptr<vault::VaultState> vault) {
  return [state = std::move(state), vault = std::move(vault)](
             std::string_view session_id,
             std::shared_ptr<finalize::LiveDiarizeJob> live) -> finalize::FinalizeResult<finalize::DiarizeCounts> {
    // Built when the hook is called, not when it is made, so a vault opened in between contributes
    // its voices.
    diarization::DiarizeRequest request = diarize_request(*state, vault.get(), session_id);
    // Without a live job the field is null. The parameter keeps the job alive until the run below
    // has returned.
    request.live = live ? live->live_result() : nullptr;
    auto outcome = diarization::run_diarization(request);
    if (!outcome) return std::unexpected(to_finalize_error(outcome.error()));
    return finalize::DiarizeCounts{outcome->speakers, outcome->segments_labeled};
  };
}

// The vault must not be null: the hook dereferences it on each call. FinalizeAssembly::create
// installs this hook only when it was given a vault.
std::function<finalize::FinalizeResult<std::uint32_t>(std::string_view)> finalize_match_hook(
    std::shared_ptr<AppState> state, std::shared_ptr<vault::VaultState> vault) {
  return [state = std::move(state), vault = std::move(vault)](
             std::string_view session_id) -> finalize::FinalizeResult<std::uint32_t> {
    auto matched = run_voiceprint_matching(state->profile_dir(), *vault, session_id);
    if (!matched) return std::unexpected(to_finalize_error(matched.error()));
    return *matched;
  };
}

// Needs the state for its profile folder only and no vault, so it is installed even when the
// matching hook is not.
std::function<finalize::FinalizeResult<std::vector<std::uint32_t>>(std::string_view)> finalize_label_gate_hook(
    std::shared_ptr<AppState> state) {
  return [state = std::move(state)](std::string_view session_id)
             -> finalize::FinalizeResult<std::vector<std::uint32_t>> {
    auto clusters = diarization::label_gate_clusters(foundation::session_dir(state->profile_dir(), session_id),
                                                     session_id);
    if (!clusters) return std::unexpected(to_finalize_error(clusters.error()));
    return std::move(*clusters);
  };
}

// diarize_session changes the session and therefore claims it and announces the change. The two
// count commands only ask for a number and do neither.
void register_diarize_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host) {
  using handler_bodies::with_state;
  dispatcher.register_handler(
      "diarize_session", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        return library_task("diarize", [&]() -> CommandResult {
          const std::string& session_id = ctx.args.string("sessionId");
          diarization::DiarizeResult<diarization::DiarizeOutcome> outcome;
          {
            // The grouping rewrites the transcript's speakers: no other pass,
            // finalize or cut of the session runs beside it.
            const auto held = finalize::claim_session_for_pass(session_id);
            // A claim that is refused ends the command here with the "still processing" error,
            // before anything has been run. Otherwise held keeps the claim until the enclosing
            // block closes, through matching and rendering as well.
            if (!held) return std::unexpected(CommandError(AppError::config(std::string(finalize::STILL_PROCESSING))));
            diarization::DiarizeRequest request = diarize_request(state, host->vault.get(), session_id);
            // Only the command sets the requested count and the track; the finalize hook leaves
            // both at their defaults. An argument the page leaves out arrives as an empty
            // optional.
            request.requested = ctx.args.opt_u32("expectedSpeakers");
            request.track = track_choice(ctx.args.opt_string("track"));
            // Assigned to the variable declared outside the block, because the answer is built
            // from it after the claim is gone. On an error the command returns without matching,
            // rendering or announcing a change.
            outcome = diarization::run_diarization(request);
            if (!outcome) return std::unexpected(CommandError(editing::to_app_error(outcome.error())));
            // The new clusters are named from the enrolled voices; neither a
            // failed match (a locked vault included) nor a failed render
            // undoes the diarization.
            if (host->vault) (void)run_voiceprint_matching(state.profile_dir(), *host->vault, session_id);
            (void)editing::rerender_after_speaker_change(state.profile_dir(), session_id);
          }
          // Sent after the block has released the claim, so a page that reacts by starting another
          // pass is not turned away by this one.
          library::emit_library_changed(host->emit, library::LibraryChangeKind::Updated, session_id);
          return JsonText{diarize_outcome_text(*outcome)};
        });
      }));
  dispatcher.register_handler("diarize_count", with_state(host, [](AppState& state, CommandContext& ctx) {
                                return library_task("diarize count", [&] {
                                  const std::string& session_id = ctx.args.string("sessionId");
                                  // Looks up the count recorded for the session; no diarization is
                                  // run.
                                  return answered_json(diarization::recorded_diarize_count(
                                      foundation::session_dir(state.profile_dir(), session_id), session_id));
                                });
                              }));
  dispatcher.register_handler(
      "diarize_attendee_count", with_state(host, [](AppState& state, CommandContext& ctx) {
        return library_task("diarize attendee count", [&] {
          const std::string& session_id = ctx.args.string("sessionId");
          // The proposal depends on the track, which is read the same way as for diarize_session,
          // so a missing one means Automatic here too.
          return answered_json(diarization::proposed_speaker_count(
              foundation::session_dir(state.profile_dir(), session_id), session_id,
              track_choice(ctx.args.opt_string("track"))));
        });
      }));
}

}  // namespace tavik::shell
