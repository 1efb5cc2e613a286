#pragma once
// The worker's standard error: its own lines start with "tavik-llm:" (the
// application logs them at INFO). Prompt and answer text are never written
// here: the worker's lines name sizes, times and files only, and the model
// library's lines are passed on only while the model loads.
//
// Thread contract: any thread.

#include <string>
#include <string_view>

namespace tavik::llm_worker {

// Writes "tavik-llm: " and the text as one line.
void log_line(std::string_view text);

// Takes llama.cpp's and ggml's log lines: their warnings and errors as
// "tavik-llm: llama: ..." lines until library_log_serving() is called;
// after that none. The first error line is kept for library_error(): the
// later ones of a failed load only say that it failed.
void route_library_log();
void library_log_serving();
// The first error line the library logged, or empty.
std::string library_error();

}  // namespace tavik::llm_worker
