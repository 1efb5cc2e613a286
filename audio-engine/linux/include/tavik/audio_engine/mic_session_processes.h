#pragma once
// Which programs are recording from the default microphone right now: the
// processes behind the server's recording streams on the default source
// that are not paused. This program never appears in the list.
//
// Any thread; each call opens a short connection to the server and blocks
// for at most a few seconds.

#include <cstdint>
#include <optional>
#include <vector>

#include "tavik/audio_engine/mic_processes.h"

namespace tavik::audio_engine {

// Distinct processes in the server's stream order; empty when none record
// or the server cannot be asked.
std::vector<MicSessionProcess> list_mic_session_processes();

// The process's start time (clock ticks after boot); absent when it is
// gone or cannot be read.
std::optional<std::uint64_t> process_creation_time(std::uint32_t pid);

// list_mic_session_processes without this program's own descendants (a
// meeting program this program started is no sign of another meeting).
std::vector<MicSessionProcess> list_other_mic_processes();

}  // namespace tavik::audio_engine
