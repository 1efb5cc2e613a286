#pragma once
// The track sink of chunk audio in a session folder. Below a registered
// sessions root the file is a sealed WAV stream under the folder's session
// key, so chunk audio never lies on disk in the clear; every 16384 sample
// bytes become one sealed segment as soon as they are written, so a crash
// loses less than one segment. Anywhere else it is the plain WAV sink.
//
// The sealed file opens through the session file reader (samples) or its
// WAV view (a 44-byte header before them).
//
// Thread contract: opening takes the session folder's path lock for the
// moment of creation (callers must not hold it); the sink then belongs to
// the writer's thread and takes no lock.

#include <filesystem>
#include <memory>

#include "tavik/audio_engine/track_sink.h"

namespace tavik::audio_engine {

// Creates (or truncates) the track file at a path (16000 Hz, mono, 16-bit):
// sealed inside a session folder, plain elsewhere. Errors: the file
// system's, "no session folder: {folder}" (not found) and the key errors of
// the sealed-file layer (such as "this profile has no content key").
base::IoResult<std::unique_ptr<TrackSink>> open_session_track_sink(const std::filesystem::path& path);

}  // namespace tavik::audio_engine
