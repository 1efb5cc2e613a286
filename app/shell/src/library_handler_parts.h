#pragma once
// The groups of the library's page commands, each registered from its own
// file by register_library_commands.

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string_view>

#include "tavik/shell/library_handlers.h"

namespace tavik::shell {

// The body of an async command, run as its task: a failure that escapes it
// ends the call with Config "<task> task failed: <why>" instead of a
// worker that dies without an answer.
template <class Body>
CommandResult library_task(std::string_view task, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(
        CommandError(foundation::AppError::config(fmt::format("{} task failed: {}", task, e.what()))));
  } catch (...) {
    return std::unexpected(
        CommandError(foundation::AppError::config(fmt::format("{} task failed: unknown failure", task))));
  }
}

// session_playback_url, session_has_playback_audio, session_playback_release.
void register_playback_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host);

// delete_session, recordings_stats, recordings_delete_all,
// truncate_session_after, split_session_at.
void register_change_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host);

// pick_import_audio, import_audio_meeting, export_session_audio,
// save_text_file.
void register_file_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host);

// list_session_speakers, add_session_speaker, set_session_speaker_label,
// remove_speaker_cluster.
void register_speaker_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host);

// list_voiceprints, delete_voiceprint, rename_voiceprint,
// detach_speaker_voiceprint.
void register_voiceprint_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host);

}  // namespace tavik::shell
