#pragma once
// The process-wide set-up of whisper.cpp and ggml: their log lines go into
// our log, and the ggml back ends (shipped as loadable modules by Debian)
// are loaded before the first model. Also keeps the first error line the
// libraries logged on the calling thread, since their C interface reports
// failures only as a null pointer or a number.

#include <string>

namespace tavik::providers_local::whisper_runtime {

// Idempotent and thread-safe; call before any other whisper.cpp call.
void ensure_initialized();

// Forgets the calling thread's library error line.
void clear_first_error();
// The first error line whisper.cpp or ggml logged on the calling thread
// since clear_first_error, without its newline; `fallback` if none.
std::string first_error_or(std::string fallback);

}  // namespace tavik::providers_local::whisper_runtime
