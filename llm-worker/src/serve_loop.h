#pragma once
// The worker's serving mode: one request line in, one reply line out with
// the same id, until standard input ends.
//
// A line that is not a readable request is answered with an error (under
// its id when one can be read, else an empty id), and so is an id that was
// answered before, a schema the grammar cannot express, a prompt longer
// than the context, and every request when the model could not be loaded;
// the worker serves on after each of them.
//
// Thread contract: runs on the main thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tavik::llm_worker {

struct ServeOptions {
  std::filesystem::path model;
  std::uint32_t context_tokens = 0;
};

// Reads requests from `input` and writes replies to `output` (file
// descriptors); returns the process's exit status.
int serve(const ServeOptions& options, int input, int output);

}  // namespace tavik::llm_worker
