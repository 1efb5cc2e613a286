// The start of a recording: from a StartRequest to a running recorder held
// in the ActiveRecordingHandle.

#include <fmt/format.h>

#include <thread>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/commands/settings_commands.h"
#include "tavik/foundation/build_revision.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/version.h"
#include "tavik/library/contact_store.h"
#include "tavik/providers_local/live_asr_stats.h"
#include "tavik/recording_control/new_recording_details.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/recording_control/recording_errors.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::recording_control {

namespace {

constexpr std::string_view VIRTUAL_SINK_NAME = "tavik-capture";

using audio_engine::CaptureSource;
using foundation::AppError;

// The pointer leads into the given vector and holds only while that vector is alive and unchanged;
// null means the id is not listed.
const CaptureSource* find_source(const std::vector<CaptureSource>& sources, std::uint32_t id) {
  for (const auto& s : sources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// The microphone of the request. A numeric id that went stale after a
// device change is rescued only when it is the cached resolution of this
// machine's stored default microphone and that device is still listed.
std::expected<CaptureSource, AppError> resolve_mic(foundation::AppState& state,
                                                   const std::vector<CaptureSource>& sources, std::uint32_t id) {
  if (const auto* mic = find_source(sources, id)) return *mic;
  const auto cached = commands::resolved_default_mic();
  const auto stored = foundation::current_machine_settings(state).default_mic_key;
  // Say id 7 was cached for key K, K is still the stored default, and the new list shows K under
  // id 12: a request for 7 then gets source 12. If the cached and stored keys differ, the request
  // fails, since another microphone would otherwise be recorded unasked.
  if (cached && cached->source_id == id && stored && *stored == cached->key) {
    for (const auto& s : sources) {
      if (s.key.value == *stored) {
        TAVIK_LOG_WARN(log_target::RECORDING,
                       "recording: requested mic id {} is stale — resolved stored key '{}' to id {} instead", id,
                       *stored, s.id);
        return s;
      }
    }
  }
  return std::unexpected(AppError::recording(fmt::format("mic source {} not found", id)));
}

std::expected<CaptureSource, AppError> resolve_system(const std::vector<CaptureSource>& sources,
                                                      std::optional<std::uint32_t> requested) {
  std::uint32_t id = 0;
  // A requested id skips the search for the default loopback. Both ways end in the same lookup
  // below, so the check for a monitor holds for either.
  if (requested) {
    id = *requested;
  } else {
    const CaptureSource* loopback = nullptr;
    for (const auto& s : sources) {
      if (s.kind == audio_engine::SourceKind::Monitor && s.node_name == audio_engine::DEFAULT_LOOPBACK_NODE) {
        loopback = &s;
        break;
      }
    }
    if (loopback == nullptr) return std::unexpected(AppError::recording("wasapi-loopback not found"));
    id = loopback->id;
  }
  // Only a monitor (an output's loopback) is system audio: a microphone
  // named here would be recorded as the system track and taken as the echo
  // canceller's far end.
  if (const auto* system = find_source(sources, id); system && system->kind == audio_engine::SourceKind::Monitor) {
    return *system;
  }
  return std::unexpected(AppError::recording(fmt::format("system source {} not found", id)));
}

recorder::AecOverride aec_override_of(foundation::AecModeOverride value) {
  switch (value) {
    case foundation::AecModeOverride::Always: return recorder::AecOverride::Always;
    case foundation::AecModeOverride::Never: return recorder::AecOverride::Never;
    case foundation::AecModeOverride::Auto: break;
  }
  return recorder::AecOverride::Auto;
}

recorder_services::EngineLabel engine_label(const LiveEngineFactory& factory) {
  return {std::string(live_engine_name(factory)), live_engine_model(factory)};
}

// Clears start_in_progress on every way out of a start that set it.
struct StartFlag {
  std::atomic<bool>& flag;
  ~StartFlag() { flag.store(false); }
};

}  // namespace

// The id is used as a folder name. Without separators and without a leading dot it cannot name a
// parent folder or a path outside the sessions folder: "tavik-1700000000-2" passes, "../x" and "a
// b" do not. The letter ranges are spelled out so that the locale has no say.
bool is_valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '.') return false;
  for (const char c : id) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// If tavik-1700000000 is taken, the next tries are tavik-1700000000-2 and then -3. The name is
// only looked up, not reserved; the folder comes into being later in the start. An error while
// looking counts as a free name.
std::string unique_timestamp_session_id(const std::filesystem::path& sessions_dir, std::int64_t unix_seconds) {
  const std::string base = fmt::format("tavik-{}", unix_seconds);
  std::error_code ec;
  if (!std::filesystem::exists(sessions_dir / base, ec)) return base;
  for (int n = 2;; ++n) {
    std::string name = fmt::format("{}-{}", base, n);
    if (!std::filesystem::exists(sessions_dir / name, ec)) return name;
  }
}

std::expected<HotkeySources, AppError> record_hotkey_sources(
    const std::function<audio_engine::AudioResult<std::vector<CaptureSource>>()>& list_sources,
    const std::function<std::optional<std::string>()>& default_mic_endpoint) {
  auto sources = list_sources();
  if (!sources)
    return std::unexpected(AppError::recording(fmt::format("list sources: {}", sources.error().to_string())));
  // A default that cannot be told is no default, not a failure.
  return HotkeySources{std::move(*sources), default_mic_endpoint ? default_mic_endpoint() : std::nullopt};
}

// Ends in one of three ways: nothing to do when there is no folder, removal when it holds nothing
// of a recording, otherwise a closed manifest and no heartbeat file. Its own failures are only
// logged, because the caller has the error of the start to return.
void cleanup_failed_start(const std::filesystem::path& folder) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as something
  // to clean up.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return;
  if (session_store::session_folder_is_empty(folder)) {
    auto removed = syncsafe::syncsafe_remove_dir_all(folder);
    if (removed) return;
    TAVIK_LOG_WARN(log_target::RECORDING, "recording: removing failed start {}: {}", folder.string(),
                   removed.error().to_string());
  } else {
    TAVIK_LOG_WARN(log_target::RECORDING, "recording: failed start {} holds files a recording made; closing it instead",
                   folder.string());
  }
  // Reached with a folder that holds recorded files and also with an empty one that could not be
  // removed; either way its manifest is closed if it can be read.
  auto session = session_store::read_manifest(folder);
  if (!session) {
    TAVIK_LOG_WARN(log_target::RECORDING, "recording: loading failed start {}: {}", folder.string(),
                   session.error().to_string());
  } else if (auto closed = session_store::close_interrupted_manifest(*session, false, 0); !closed) {
    TAVIK_LOG_WARN(log_target::RECORDING, "recording: closing failed start {}: {}", folder.string(),
                   closed.error().to_string());
  }
  (void)syncsafe::syncsafe_remove_file(folder / "heartbeat");
}

// Makes at most two attempts, then announces the recording. By the time an event goes out or a
// helper starts, start_locked has already put the recording into the handle.
std::expected<recording::RecordingSnapshot, AppError> RecordingControl::start(const StartRequest& request) {
  if (m_services.release_preview_meters) m_services.release_preview_meters();
  auto started = start_core(request);
  // Only a stale device earns a second attempt. It repeats the whole core with the same request,
  // so the sources are listed anew and resolve_mic can map an old id to the device's present one.
  // A second failure is returned whatever its kind.
  if (!started && started.error().stale_device) {
    TAVIK_LOG_WARN(log_target::RECORDING, "start_recording: stale device handle ({}); re-enumerating and retrying once",
                   foundation::display_app_error(started.error().error));
    announce_audio_sources_changed(m_services.emit, m_services.state);
    started = start_core(request);
  }
  if (!started) return std::unexpected(std::move(started.error().error));
  const recording::RecordingSnapshot& snapshot = started->snapshot;
  if (m_services.start_live_names) {
    // The slot may have been emptied since the core filled it; then the default of a single
    // speaker stands.
    bool single = true;
    {
      // The lock ends with this block, so the live-names callback does not run with the handle's
      // mutex held.
      std::lock_guard lock(m_handle.mutex());
      if (m_handle.slot()) single = m_handle.slot()->single_local_speaker;
    }
    m_services.start_live_names(snapshot.session_id, std::filesystem::path(snapshot.session_root), single);
  }
  emit_snapshot(snapshot);
  send_library_changed(m_services.emit, library::LibraryChangeKind::Added, snapshot.session_id);
  start_tick(snapshot.session_id);
  // There are events to forward only if a live pipeline was set up; a start without one has no
  // receiver.
  if (started->live_events) start_forwarder(std::move(*started->live_events));
  return snapshot;
}

std::expected<RecordingControl::Started, RecordingControl::StartFailure> RecordingControl::start_core(
    const StartRequest& request) {
  // The exchange tests and sets in one step, so of two simultaneous starts only one goes on. The
  // refused one must return before StartFlag exists, or its destructor would clear the flag of the
  // start still running.
  if (m_start_in_progress.exchange(true)) return std::unexpected(StartFailure{AppError::already_recording()});
  StartFlag clear{m_start_in_progress};
  return start_locked(request);
}

// Runs with m_start_in_progress set, and takes the handle's mutex only at the end to store the
// finished recording. The slow work on devices and files therefore does not hold up others who
// need that mutex.
std::expected<RecordingControl::Started, RecordingControl::StartFailure> RecordingControl::start_locked(
    const StartRequest& request) {
  // For failures found in this function itself, which leave the stale-device mark at its default.
  // Only an error of the recorder goes through is_stale_device and can bring about the retry.
  const auto fail = [](AppError error) { return std::unexpected(StartFailure{std::move(error)}); };
  if (!m_services.state) return fail(AppError::config("the profile is not available"));
  foundation::AppState& state = *m_services.state;
  if (m_handle.holds_recording()) return fail(AppError::already_recording());
  // An empty handle is not enough: the previous recording may still be closing. Each recording
  // enters this gate below before it is stored, and the wait for it to clear is bounded by
  // teardown_wait.
  if (!m_gate->wait_until_clear(m_services.teardown_wait)) {
    TAVIK_LOG_WARN(log_target::RECORDING, "recording: previous teardown still running after {}s; start refused",
                   std::chrono::duration_cast<std::chrono::seconds>(m_services.teardown_wait).count());
    return fail(AppError::previous_recording_closing());
  }

  auto sources = m_services.list_sources ? m_services.list_sources() : commands::live_source_lister()();
  if (!sources) return fail(AppError::recording(fmt::format("list sources: {}", sources.error().to_string())));
  auto mic = resolve_mic(state, *sources, request.mic_source_id);
  if (!mic) return fail(std::move(mic.error()));
  auto system = resolve_system(*sources, request.system_source_id);
  if (!system) return fail(std::move(system.error()));

  const std::filesystem::path profile = state.profile_dir();
  std::string session_id;
  // A given id is checked for its form only. Its folder may already exist, which is why the start
  // looks for that before the recorder runs.
  if (request.session_id) {
    if (!is_valid_session_id(*request.session_id)) {
      return fail(AppError::config(fmt::format("invalid session id: {}", *request.session_id)));
    }
    session_id = *request.session_id;
  } else {
    session_id = unique_timestamp_session_id(foundation::sessions_path(profile), session_store::now_unix_seconds());
  }
  const std::filesystem::path folder = foundation::session_dir(profile, session_id);
  const foundation::MachineSettings settings = foundation::current_machine_settings(state);

  const std::vector<std::string> hints = recognition_hints(profile, request);
  std::optional<LiveEngineChoice> choice =
      choose_live_engine(settings, m_services.model_candidates(settings, foundation::models_path(profile)), hints);
  // A request that does not say counts as one person at the microphone.
  const bool single_local_speaker = request.single_local_speaker.value_or(true);

  // The folder, session id and title are copied into the config, not moved, because they are
  // needed again after the config has gone to the recorder.
  recorder::RecorderConfig config;
  config.host = recorder_services::collect_host_info(foundation::APP_VERSION, foundation::APP_BUILD_SHA);
  config.session_dir = folder;
  config.session_id = session_id;
  const std::string title = new_recording_title(request, m_services.hour12());
  config.title = title;
  config.mic_node_name = mic->node_name;
  config.mic_key = mic->key.value;
  config.mic_description = mic->description;
  config.mic_source_id = mic->id;
  config.system_node_name = system->node_name;
  config.system_description = system->description;
  config.system_source_id = system->id;
  config.vocabulary = hints;
  // Goes along only with the default system source; a request that names its own source gets no
  // virtual sink.
  if (!request.system_source_id) config.virtual_sink = std::string(VIRTUAL_SINK_NAME);
  if (choice) {
    recorder::LiveEngines engines{engine_label(choice->primary), {}};
    for (const auto& f : choice->fallbacks) engines.fallbacks.push_back(engine_label(f));
    config.live_engines = std::move(engines);
  }
  config.sample_rate = 16000;
  config.metrics_enabled = settings.debug_level != foundation::DebugLevel::Off;
  config.aec_override = aec_override_of(settings.aec_mode_override);
  // Live speaker naming reads the echo-cancelled microphone while it grows,
  // and names voices on the microphone only when more than one person
  // speaks into it; a single speaker's recording writes no such file.
  config.live_aec_file = !single_local_speaker;
  // The pipeline holds the only sender of the UI channel; the channel
  // closes once the pipeline has ended, and with it the forwarder.
  std::optional<live_pipeline::LiveUiReceiver> live_events;
  if (m_services.live_pipeline) {
    auto [sender, receiver] = live_pipeline::make_live_ui_channel();
    // The choice is passed on without being moved, since the engine check and the mode label below
    // still read it.
    config.hooks.start_live_pipeline = m_services.live_pipeline(choice, std::move(sender));
    live_events.emplace(std::move(receiver));
  }
  // Runs once the pipeline hook is in place and ahead of the check below, so a hook that is set or
  // removed here decides whether the engines are claimed.
  if (m_services.adjust_config) m_services.adjust_config(config, choice);
  // Engines that nothing would run are not claimed: without a live
  // pipeline the meeting is recorded only.
  if (choice && !config.hooks.start_live_pipeline) {
    TAVIK_LOG_INFO(log_target::RECORDING, "live transcription: no live pipeline in this build — record-only");
    choice.reset();
    config.live_engines.reset();
  }
  // Must follow the reset above, so that a start without a pipeline is labelled from an empty
  // choice and not from engines that will not run.
  const std::string live_mode_label = live_mode_label_for(choice);
  const std::int64_t started_at = session_store::now_unix_seconds();

  std::error_code ec;
  // Has to be asked before the recorder starts, because afterwards a folder made by this start
  // could not be told from an older one.
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(folder, ec));
  // The pin is taken before the recorder starts and later moves into the active recording, so it
  // lasts as long as that does. On a failed start it ends with this scope.
  sealfile::SessionKeyPin pin = sealfile::pin_session_key(folder);
  auto started = recorder::start_recorder(std::move(config));
  if (!started) {
    // A folder that was there before is left alone, since its content is not this start's to
    // remove or close.
    if (!existed) cleanup_failed_start(folder);
    return std::unexpected(StartFailure{recording_error_text(started.error()), is_stale_device(started.error())});
  }
  TAVIK_LOG_INFO(log_target::RECORDING, "recording: started session {} (live={}) @ {}", session_id, live_mode_label,
                 started_at);
  // Set as soon as the recorder runs, so the failure path below has to take it back.
  m_recording_active.store(true);
  // The perf line's recognition figures describe this recording only.
  providers_local::live_asr_stats().reset();

  // The details get the same title the recorder was given. A failure here fails the whole start
  // although the recorder is already running.
  if (auto details = apply_new_recording_details(state, folder, request, title, single_local_speaker);
      !details) {
    m_recording_active.store(false);
    // The recorder is dropped without its stop sequence; the folder stays.
    started->reset();
    return fail(std::move(details.error()));
  }

  // The people the user named meet again: each attendee becomes a contact
  // (found by name when known). A contact store that cannot be written
  // never stops the recording.
  for (const recording::Attendee& attendee : request.attendees) {
    // Names made only of blanks are skipped; any other name is passed on as typed, surrounding
    // blanks included.
    if (attendee.display_name.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (auto saved = library::ensure_contact(profile, attendee.display_name, std::nullopt); !saved) {
      TAVIK_LOG_DEBUG(log_target::RECORDING, "recording: attendee {} not saved as a contact: {}", attendee.display_name,
                      foundation::display_app_error(saved.error()));
    }
  }

  ActiveRecording active;
  active.recorder = std::move(*started);
  active.live_mode_label = live_mode_label;
  active.key_pin.emplace(std::move(pin));
  active.started_at_unix_seconds = started_at;
  active.single_local_speaker = single_local_speaker;
  active.session_id = session_id;
  // Entering the gate here is what makes a later start wait until this recording's teardown is
  // over.
  active.teardown = m_gate->enter();
  // The recording is put together first, so the lock covers just the move into the slot and the
  // snapshot.
  std::lock_guard lock(m_handle.mutex());
  m_handle.slot() = std::move(active);
  // The snapshot is taken under the lock that stored the recording, so nobody can empty the slot
  // in between. The receiver goes back to start, which runs the forwarder.
  return Started{take_recording_snapshot(*m_handle.slot()), std::move(live_events)};
}

}  // namespace tavik::recording_control
