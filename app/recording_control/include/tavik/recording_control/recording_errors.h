#pragma once
// The recording library's errors as the page receives them, and the
// manifest steps' errors of the recording commands.
//
// Pure; any thread.

#include <filesystem>

#include "tavik/foundation/app_error.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::recording_control {

// A track file the audio engine could not open becomes TrackFileOpen with
// the track, the file's folder (the path itself when it has none) and the
// system's reason; every other error Recording with the error's text.
foundation::AppError recording_error_text(const session_store::RecordingError& error);

// True when the recorder failed because a capture device it was given went
// away between the listing and the opening of its stream: a start that
// lists the devices again may succeed.
bool is_stale_device(const session_store::RecordingError& error);

// The manifest steps of the recording commands: Config "read manifest: ",
// "parse manifest: " or "write manifest: " followed by the error.
foundation::AppError manifest_read_error(const session_store::RecordingError& error);
foundation::AppError manifest_write_error(const session_store::RecordingError& error);

}  // namespace tavik::recording_control
