#pragma once

#include <filesystem>

namespace tavik::ggml_backends {

// Loads every ggml back end this machine can run (the best CPU variant, the
// Vulkan back end) from the folder beside the libggml the process loaded:
// lib/ggml/ of Tavik's private runtime folder, and puts the graph thread cap
// into the CPU back end (graph_thread_cap.h). Without this no back end, not
// even the CPU, exists and every model load fails. Any thread; the work is
// done once per process, later calls return at once.
void load_all();

// The folder the back ends are loaded from; empty when the path of libggml
// could not be found, in which case load_all() uses ggml's own search.
std::filesystem::path backends_folder();

}  // namespace tavik::ggml_backends
