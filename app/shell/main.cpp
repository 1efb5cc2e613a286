// The tavik executable: start-up up to the point where the application
// shell takes over. It resolves the profile directory, reads this
// machine's settings, opens the day log, refuses a second copy on the same
// profile and logs the start-up banner.

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tavik/audio_engine/mic_volume.h"
#include "tavik/base/log.h"
#include "tavik/base/processors.h"
#include "tavik/editing/cut_recovery.h"
#include "tavik/foundation/build_revision.h"
#include "tavik/foundation/instance_doorbell.h"
#include "tavik/foundation/logging.h"
#include "tavik/foundation/machine.h"
#include "tavik/foundation/private_folders.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/foundation/single_instance.h"
#include "tavik/foundation/version.h"
#include "tavik/platform/heap_release.h"
#include "tavik/providers_local/whisper_model.h"
#include "tavik/shell/app.h"
#include "tavik/shell/desktop_locale.h"
#include "tavik/shell/machine_hooks.h"
#include "tavik/shell/process_services.h"
#include "tavik/shell/profile_storage.h"
#include "tavik/shell/recording_handlers.h"
#include "tavik/shell/startup_timing.h"
#include "tavik/shell/windows.h"
#include "tavik/syncsafe/file_modes.h"
#include "tavik/syncsafe/writer_temporary.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_services.h"

namespace {

namespace fd = tavik::foundation;

constexpr const char* TARGET = "tavik_app";
constexpr int EXIT_ANOTHER_COPY = 1;
constexpr int EXIT_FATAL = 101;

std::string machine_arch() {
  struct utsname names {};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

void log_banner() {
  for (const std::string& line : tavik::shell::startup_banner(tavik::base::usable_processors(), machine_arch(), fd::has_battery(),
                                                              tavik::providers_local::whisper_device_name())) {
    TAVIK_LOG_INFO(TARGET, "{}", line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each phase of the start is logged with its time since this line.
  tavik::shell::begin_startup_timing();
  // The desktop's language for GTK, numbers in the C form for every
  // library; set before any thread exists and before GTK would set it.
  const std::optional<std::string> locale_warning = tavik::shell::adopt_desktop_locale();
  // Every folder and file this program makes is the user's alone; this
  // comes before anything is created or written.
  tavik::syncsafe::use_private_file_mask();
  // Before any thread of ours exists: the memory a finalize or a recording
  // frees goes back to the system instead of staying resident for later.
  tavik::platform::bound_free_heap();
  tavik::shell::announce_process_identity();

  // Numeric libraries read this once, from their first worker thread on;
  // it is set before any thread of ours exists.
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);

  const fd::ProfileResolution resolved = fd::resolve_profile_dir();
  if (!resolved.dir) {
    std::fprintf(stderr, "resolve platform default: %s\n", resolved.default_error.value_or("unknown error").c_str());
    return EXIT_FATAL;
  }
  const std::filesystem::path& profile = *resolved.dir;

  const fd::MachineSettings machine = fd::load_machine_settings(fd::settings_path(profile));
  if (machine.debug_level == fd::DebugLevel::Full) ::setenv("TAVIK_LIVE_TRACE", "1", 1);
  const bool verbose = machine.debug_level != fd::DebugLevel::Off;

  const auto log_file = fd::init_logging(fd::logs_path(profile), verbose);
  if (!log_file) std::fprintf(stderr, "logging init failed: %s\n", log_file.error().c_str());

  TAVIK_LOG_INFO(TARGET, "tavik build sha: {}", fd::APP_BUILD_SHA);
  // GTK would have said so on standard error; the log keeps it.
  if (locale_warning) TAVIK_LOG_WARN(TARGET, "{}", *locale_warning);

  // The override could not be used before the log existed; say why now,
  // so a mistyped bootstrap file does not silently open another profile.
  if (resolved.override_error) {
    TAVIK_LOG_WARN(TARGET, "profile: the chosen profile folder was not used ({}); using {}", *resolved.override_error,
                   profile.string());
  }
  TAVIK_LOG_INFO(TARGET, "tavik profile: {}", profile.string());
  TAVIK_LOG_INFO(TARGET, "logging: file={} level={} verbose={}", log_file ? log_file->string() : std::string(),
                 fd::debug_debug_level(machine.debug_level), verbose);
  fd::close_private_folders(profile, tavik::vault::is_vault_key_file);

  if (fd::single_instance_lock(profile)) {
    // The running copy brings its own window forward; only when it cannot
    // is the user told where to look. A terminal that saw its window come
    // forward is not sent to close it (that would end a recording), neither
    // by its own line nor by the log's, which errors reach too.
    if (fd::ring_running_instance(profile, fd::launch_activation_token())) {
      TAVIK_LOG_INFO(TARGET,
                     "another tavik instance is already running for this profile ({}); its window was brought "
                     "forward",
                     profile.string());
      std::fputs("Tavik is already running for this profile \xE2\x80\x94 its window was brought forward.\n", stderr);
    } else {
      TAVIK_LOG_ERROR(TARGET,
                      "another tavik instance is already running for this profile ({}); refusing to start a second "
                      "copy (it would share the vault, log, and MCP port). Close the other instance first.",
                      profile.string());
      std::fputs("Tavik is already running for this profile \xE2\x80\x94 close the other window first.\n", stderr);
      tavik::shell::show_warning_box("Tavik is already running",
                                     "Tavik is already open for this profile. Switch to the existing Tavik window "
                                     "\xE2\x80\x94 only one copy can run at a time.");
    }
    return EXIT_ANOTHER_COPY;
  }
  fd::write_instance_lock(profile);
  tavik::shell::note_startup_phase("profile locked");
  if (::access(profile.c_str(), W_OK) != 0) {
    // A read-only profile would lose every recording and setting; the user
    // hears of it in a window, not only on a terminal they may not have.
    const std::string reason = std::strerror(errno);
    TAVIK_LOG_ERROR(TARGET, "the profile folder {} cannot be written: {}", profile.string(), reason);
    std::fprintf(stderr, "Tavik cannot write to its profile folder %s: %s\n", profile.c_str(), reason.c_str());
    tavik::shell::show_warning_box("Tavik cannot write to its profile",
                                   "Tavik cannot save anything in its profile folder " + profile.string() + " (" +
                                       reason +
                                       "). Nothing can be recorded and no setting is kept until the "
                                       "folder can be written.");
  }

  // The perf sampler is the first long-lived thread; it asks whether a
  // recording runs through a flag the application binds once it exists.
  const auto recording = std::make_shared<tavik::shell::RecordingActivity>();
  const auto perf = tavik::shell::start_perf_log(verbose, [recording] { return recording->active(); });
  log_banner();

  // A microphone level or mute flag that a crashed run left changed goes
  // back before anything can record again.
  tavik::audio_engine::MicLevelKeeper(fd::mic_levels_path(profile)).restore_after_crash();

  // Hand over to the application shell, which runs until the user quits.
  tavik::shell::AppOptions options = tavik::shell::parse_app_flags(std::span<char* const>(argv, argc));
  const auto state = fd::new_app_state(profile);
  const auto vault_state = std::make_shared<tavik::vault::VaultState>();
  // Session files of this profile are sealed under its content keys.
  tavik::shell::open_profile_storage(profile);
  // A split or truncation the last run died in is finished or taken back
  // before the library is read or anything can cut again.
  tavik::editing::finish_interrupted_cuts(fd::sessions_path(profile));
  tavik::shell::note_startup_phase("profile open");
  options.vault = std::make_shared<tavik::vault::VaultHost>();
  options.vault->app = state;
  options.vault->vault = vault_state;
  options.state = state;
  tavik::shell::add_telemetry_log(options.setup);
  options.exit_flush.push_back(tavik::shell::live_workers_shutdown());
  tavik::shell::use_machine_settings(options, state,
                                     [vault_state] { return tavik::vault::vault_is_unlocked(*vault_state); });
  int status = 0;
  std::optional<std::function<void()>> restart;
  {
    tavik::shell::Application app(std::move(options));
    recording->bind([&app] { return app.recording_active(); });
    tavik::shell::note_startup_phase("application assembled");
    // A second start on this profile brings this copy's main window forward.
    const auto doorbell = fd::InstanceDoorbell::listen(profile, [&app](std::string_view launch_token) {
      return app
          .window_op([token = std::string(launch_token)](tavik::shell::WindowHost& host) {
            return tavik::shell::show_window_for_launch(host, token);
          })
          .has_value();
    });
    tavik::shell::note_startup_phase("doorbell listening");
    status = app.run();
    recording->unbind();
    restart = app.take_restart();
    if (!restart) {
      // The process ends here, without waiting for work still running in
      // the background: the exit flush has put an active recording on disk,
      // and a finalize under way is finished by the next launch's recovery
      // of unfinished sessions. Waiting for it would keep the profile locked
      // for minutes after the window closed. What such work is writing is
      // removed, so the next launch finds no half-written file.
      (void)tavik::syncsafe::remove_held_temporaries();
      std::fflush(nullptr);
      ::_exit(status);
    }
  }
  // A profile switch or move starts the program again on the new profile,
  // once the application has let go of the old one.
  if (restart) {
    (void)tavik::syncsafe::remove_held_temporaries();
    const std::string failed = tavik::shell::restart_process(argv, *restart);
    TAVIK_LOG_ERROR(TARGET, "{}", failed);
    return EXIT_FATAL;
  }
  return status;
}
